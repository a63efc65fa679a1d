/*
 * Converts between the program's UTF-8 and the system's UTF-16 with two Win32 calls each time, one
 * to measure and one to fill, and turns Win32 error codes into text through os_error_text.
 */
#include "platform/windows/win_text.h"

#include <windows.h>

#include "core/os_error.h"

namespace qelvory::win {

namespace {

std::string to_utf8(std::wstring_view utf16, DWORD flags, bool& ok) {
    ok = true;
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    // Zero also means that the strict flag met an unpaired surrogate; ok then tells narrow_strict
    // to return nothing.
    if (n <= 0) {
        ok = false;
        return {};
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, flags, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // A failed conversion gives empty text, the same as empty input.
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    bool ok = true;
    return to_utf8(utf16, 0, ok);
}

std::optional<std::string> narrow_strict(std::wstring_view utf16) {
    bool ok = true;
    std::string out = to_utf8(utf16, WC_ERR_INVALID_CHARS, ok);
    if (!ok) return std::nullopt;
    return out;
}

// The int cast is undone by DWORD(code) in os_error_text, so the system lookup sees the original
// code.
std::string error_text(unsigned long code) { return os_error_text(static_cast<int>(code)); }

std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace qelvory::win
