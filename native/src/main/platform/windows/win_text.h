#pragma once
// Text at the Win32 boundary: UTF-8 inside the program, UTF-16 for the system's wide calls, and
// the system's error text for a Win32 error code.
#include <optional>
#include <string>
#include <string_view>

namespace qelvory::win {

std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// Nothing when the text holds an unpaired surrogate (it is not valid Unicode).
std::optional<std::string> narrow_strict(std::wstring_view utf16);

// The system's error text (os_error_text) of a Win32 error code.
std::string error_text(unsigned long code);
// error_text of GetLastError().
std::string last_error_text();

}  // namespace qelvory::win
