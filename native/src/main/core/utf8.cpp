#include "core/utf8.h"

namespace qelvory {
namespace {

// The UTF-8 sequence at the front of s: its length and whether it is well-formed. An
// ill-formed one is its maximal subpart (the bytes that could still have begun a character),
// so that each becomes one U+FFFD as Unicode recommends.
struct Utf8Unit {
    size_t length;
    bool valid;
};

Utf8Unit next_utf8_unit(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return {1, true};
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;        // no overlong forms
        if (c == 0xED) hi = 0x9F;        // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;        // nothing above U+10FFFF
    } else return {1, false};
    size_t i = 1;
    if (i < s.size() && b(i) >= lo && b(i) <= hi) {
        ++i;
        while (i < len && i < s.size() && b(i) >= 0x80 && b(i) <= 0xBF) ++i;
    }
    return {i, i == len};
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        Utf8Unit u = next_utf8_unit(s);
        if (u.valid) out.append(s.substr(0, u.length));
        else out += "\xEF\xBF\xBD";
        s.remove_prefix(u.length);
    }
    return out;
}

}  // namespace qelvory
