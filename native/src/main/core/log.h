#pragma once
#include <string_view>

namespace qelvory {

// Writes "[qelvory] " + text + "\n" to standard error in one write.
void log_line(std::string_view text);

}  // namespace qelvory
