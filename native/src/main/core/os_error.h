#pragma once
// The system's error text: the platform's message for the code, then " (os error N)".
#include <string>
#include <system_error>

namespace qelvory {

std::string os_error_text(int errnum);
// Codes of the system or generic category read as os_error_text(value); any other
// category has no system code and gives its own message.
std::string os_error_text(const std::error_code& ec);

}  // namespace qelvory
