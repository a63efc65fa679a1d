/*
 * Packs a working folder and arguments into one '|'-separated string that ends in a NUL byte, and
 * splits such bytes back apart.
 */
#include "core/second_instance_payload.h"

#include "core/utf8.h"

#include <cstdint>
#include <utility>

namespace qelvory {

std::string encode_second_instance_payload(const std::string& cwd, const std::vector<std::string>& args) {
    std::string out = cwd;
    out += '|';
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += '|';
        out += args[i];
    }
    out += '\0';
    return out;
}

void decode_second_instance_payload(std::string_view bytes, std::string& cwd, std::vector<std::string>& args) {
    // Only the bytes before the first NUL are read, so the terminator and anything after it are
    // dropped.
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    const std::string text = utf8_lossy(bytes);
    cwd.clear();
    args.clear();
    std::size_t start = 0;
    bool first = true;
    // The first piece is always cwd: "/home|-a|b" gives cwd "/home" and args {"-a", "b"}, and text
    // without '|' gives no args.
    while (true) {
        const std::size_t bar = text.find('|', start);
        std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (first) {
            cwd = std::move(piece);
            first = false;
        } else {
            args.push_back(std::move(piece));
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
}

}  // namespace qelvory
