#include "core/json_text.h"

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

BoundedJson parse_json_bounded(std::string_view text, int max_depth) {
    using json = nlohmann::json;
    BoundedJson out;
    std::vector<std::string> names;  // names[d - 1]: the member being read at depth d
    json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key) {
            names.resize(static_cast<std::size_t>(depth));
            names.back() = parsed.is_string() ? parsed.get<std::string>() : std::string();
            return true;
        }
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        // depth counts the containers around this one; the outermost starts at 0.
        if (!opens || depth < max_depth) return true;
        if (!out.cut_at) {
            names.resize(std::min(names.size(), static_cast<std::size_t>(depth)));
            out.cut_at = names;
        }
        return false;
    };
    out.value = json::parse(text.begin(), text.end(), keep, false);
    return out;
}

namespace {

constexpr int EXCERPT_LEVELS = 4;  // the outermost value is the first

void excerpt(const nlohmann::json& v, int level, std::string& out, std::size_t budget) {
    if (out.size() > budget) return;
    if (v.is_array() || v.is_object()) {
        const bool array = v.is_array();
        if (level + 1 >= EXCERPT_LEVELS && !v.empty()) {
            out += array ? "[…]" : "{…}";
            return;
        }
        out += array ? '[' : '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end() && out.size() <= budget; ++it) {
            if (!first) out += ',';
            first = false;
            if (!array) {
                append_json_string(out, it.key());
                out += ':';
            }
            excerpt(*it, level + 1, out, budget);
        }
        out += array ? ']' : '}';
        return;
    }
    out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string json_excerpt(const nlohmann::json& value, std::size_t max_chars) {
    std::string out;
    excerpt(value, 0, out, max_chars);
    if (out.size() <= max_chars) return out;
    // Cut on a character boundary: never inside a UTF-8 sequence.
    std::size_t end = max_chars;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    return out + "…";
}

}  // namespace qelvory
