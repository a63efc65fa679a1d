#include "platform/windows/installer_launcher_windows.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace qelvory::win {

namespace {

// ShellExecute's own result codes (32 and below) as the Win32 errors they stand for.
DWORD shell_result_error(INT_PTR result) {
    switch (result) {
        case 0: return ERROR_OUTOFMEMORY;
        case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
        case SE_ERR_ASSOCINCOMPLETE:
        case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
        case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
        default: return static_cast<DWORD>(result);  // 2, 3, 5, 8 and 11 are Win32 codes already
    }
}

}  // namespace

std::string_view WindowsInstallerLauncher::arch() const {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#else
    return "i686";
#endif
}

Status WindowsInstallerLauncher::launch(const std::string& file, const std::vector<std::string>& parameters) {
    std::string joined;
    for (size_t i = 0; i < parameters.size(); ++i) joined += (i ? " " : "") + parameters[i];
    const std::wstring wfile = widen(file);
    const std::wstring wparams = widen(joined);
    SetLastError(ERROR_SUCCESS);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wfile.c_str(), wparams.empty() ? nullptr : wparams.c_str(), nullptr, SW_SHOW));
    if (result > 32) return {};
    // The shell sets the thread's error for most failures; else its result code says what failed.
    const DWORD err = GetLastError();
    return fail(error_text(err != ERROR_SUCCESS ? err : shell_result_error(result)));
}

}  // namespace qelvory::win
