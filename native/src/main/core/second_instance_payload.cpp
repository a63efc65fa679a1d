#include "core/second_instance_payload.h"

#include <cstdint>
#include <utility>

namespace qelvory {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The WHATWG UTF-8 decoder: each maximal invalid subsequence becomes one U+FFFD. The narrowed
// bounds after E0/ED/F0/F4 reject overlongs, surrogates and code points above U+10FFFF at the
// first byte that proves them wrong.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::uint32_t cp = 0;
    int needed = 0;
    int seen = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                out += static_cast<char>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                cp = b & 0x07;
            } else {
                out += REPLACEMENT;
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The sequence so far is one error; the byte that broke it starts afresh.
            out += REPLACEMENT;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            append_code_point(out, cp);
            needed = seen = 0;
        }
    }
    if (needed != 0) out += REPLACEMENT;
    return out;
}

}  // namespace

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
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    const std::string text = utf8_lossy(bytes);
    cwd.clear();
    args.clear();
    std::size_t start = 0;
    bool first = true;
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
