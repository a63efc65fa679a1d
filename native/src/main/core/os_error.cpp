#include "core/os_error.h"

namespace qelvory {

std::string os_error_text(int errnum) {
    // The system category's message is strerror's text, taken in a thread-safe way.
    return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace qelvory
