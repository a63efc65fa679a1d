// Windows: system codes are GetLastError's, and their text is FormatMessage's.
#include "core/os_error.h"

#include <windows.h>

#include "core/path_text.h"

namespace qelvory {

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", n);
    if (buffer) LocalFree(buffer);
    // The message ends in a line break; its closing full stop is part of the text.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) text = L"Unknown error";
    return path_to_text(std::filesystem::path(text)) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return os_error_text(ec.value());
    // The C library's codes (std::errc) are not Windows codes: their own text, with the code.
    if (ec.category() == std::generic_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

}  // namespace qelvory
