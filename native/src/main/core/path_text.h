#pragma once
// Paths as the text the pages, the log and the database see (UTF-8), and back. POSIX paths are
// bytes; Windows paths are UTF-16, so a plain string() there would go through the ANSI code page.
#include <filesystem>
#include <string>
#include <string_view>

namespace qelvory {

// The path as UTF-8 text; what is not valid text becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// The path that UTF-8 text names (on POSIX the bytes as they are). Ill-formed UTF-8 on Windows
// gives U+FFFD in its place, and the long-path prefix ("\\?\C:\a", "\\?\UNC\host\share") is
// dropped: the standard library would take "\\?" for the drive, and the rest names the same file.
std::filesystem::path path_from_text(std::string_view text);

// The path as the system's narrow-character interfaces of our libraries (SQLite) take it: the
// bytes themselves on POSIX, UTF-8 on Windows.
std::string path_to_system_text(const std::filesystem::path& path);

}  // namespace qelvory
