/*
 * Builds each log line whole with its prefix and newline, writes it to standard error, then
 * flushes.
 */
#include "core/log.h"

#include <cstdio>
#include <string>

namespace qelvory {

void log_line(std::string_view text) {
    std::string line = "[qelvory] ";
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qelvory
