#include "core/json_text.h"

#include <nlohmann/json.hpp>

namespace qelvory {

void append_json_string(std::string& out, std::string_view text) {
    // The replacing error handler is what keeps the writer from throwing on ill-formed UTF-8.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace qelvory
