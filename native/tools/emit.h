#pragma once
// Small helpers the build-time generators share: file input and output, C++ literals.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelvory::tools {

// A generator stops the build with one line naming the file and the fault.
struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Leaves an unchanged output untouched, so that nothing that depends on it is rebuilt.
inline void write_if_changed(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::vector<uint8_t> old = read_bytes(path);
        if (std::string_view(reinterpret_cast<const char*>(old.data()), old.size()) == text) return;
    }
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw BuildError("cannot write " + path.string());
}

// A C++ string literal for any bytes; octal escapes always take three digits, so no escape
// swallows the character after it.
inline std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

// The body of a byte array initialiser, sixteen bytes a line.
inline std::string cpp_bytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02x,", bytes[i]);
        out += (i % 16 == 0) ? "\n    " : "";
        out += buf;
    }
    return out + "\n";
}

}  // namespace qelvory::tools
