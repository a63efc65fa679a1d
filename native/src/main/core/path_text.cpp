/*
 * Converts between filesystem paths and UTF-8 text. On Windows the native UTF-16 path is encoded
 * by hand, with unpaired surrogates made U+FFFD. Text goes back through utf8_lossy and a u8string
 * after the long-path prefix is stripped. On POSIX the native bytes pass through and are made
 * lossy only for text.
 */
#include "core/path_text.h"

#include <cstdint>

#include "core/utf8.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;
constexpr char32_t REPLACEMENT = 0xFFFD;

// Encodes one code point; utf16_to_utf8 never passes more than 0x10FFFF, so four bytes is the
// longest form. Example: U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
template <class Wide>
std::string utf16_to_utf8(const Wide& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char32_t u = char32_t(uint16_t(in[i]));
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < in.size()) {
            const char32_t low = char32_t(uint16_t(in[i + 1]));
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate reaching this line is unpaired: a low one, a high one at the end, or a high
        // one not followed by a low one.
        append_utf8(out, u >= 0xD800 && u < 0xE000 ? REPLACEMENT : u);
    }
    return out;
}

}  // namespace

#ifdef _WIN32  // paths are UTF-16

std::string path_to_text(const fs::path& path) { return utf16_to_utf8(path.native()); }

fs::path path_from_text(std::string_view text) {
    constexpr std::string_view LONG_PREFIX = "\\\\?\\", LONG_SHARE_PREFIX = "\\\\?\\UNC\\";
    // utf8_lossy leaves only well-formed UTF-8, which the u8 conversion cannot refuse.
    std::string clean = utf8_lossy(text);
    const auto starts_with_nocase = [&](std::string_view prefix) {
        if (clean.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if ((clean[i] | 0x20) != (prefix[i] | 0x20)) return false;
        return true;
    };
    // The share form is tested first because it also begins with the plain prefix, and it becomes
    // "\\host\share". The plain prefix is dropped only when a drive colon follows, so "\\?\C:\a"
    // becomes "C:\a".
    if (starts_with_nocase(LONG_SHARE_PREFIX))
        clean.replace(0, LONG_SHARE_PREFIX.size(), "\\\\");
    else if (starts_with_nocase(LONG_PREFIX) && clean.size() >= LONG_PREFIX.size() + 2 && clean[LONG_PREFIX.size() + 1] == ':')
        clean.erase(0, LONG_PREFIX.size());
    return fs::path(std::u8string(clean.begin(), clean.end()));
}

std::string path_to_system_text(const fs::path& path) { return utf16_to_utf8(path.native()); }

#else  // paths are bytes

// Text for display or storage is made lossy, while the path itself keeps its exact bytes.
std::string path_to_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path path_from_text(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_system_text(const fs::path& path) { return path.native(); }

#endif

}  // namespace qelvory
