/*
 * Writes, removes and reads the per-user Run value that starts the program at logon, together with
 * Explorer's approval value beside it. enable writes the Run value first and the approval value
 * second; when the approval key cannot be opened it still succeeds, because is_enabled counts a
 * missing approval as approved. is_enabled checks the Run value's type before it reads the
 * approval bytes through startup_approved. Each step opens its key through Key, which closes it on
 * every return path.
 */
#include "platform/windows/autostart_windows.h"

#include <vector>

#include <windows.h>

#include "platform/windows/win_text.h"

namespace qelvory::win {

namespace {

// Ties the header's plain numbers to the Windows macros, so the header needs no windows.h yet
// cannot disagree with it.
static_assert(REG_SZ_TYPE == REG_SZ && REG_EXPAND_SZ_TYPE == REG_EXPAND_SZ && REG_BINARY_TYPE == REG_BINARY &&
              REG_MULTI_SZ_TYPE == REG_MULTI_SZ);

// An open registry key, closed when it goes.
class Key {
public:
    LSTATUS open(const wchar_t* path, REGSAM access) { return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key_); }
    ~Key() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

bool startup_approved(std::span<const uint8_t> value) {
    // Example: STARTUP_APPROVED_ENABLED's 12 bytes end in eight zeros and approve; a value with
    // any nonzero byte among bytes 4 to 11 does not. An empty value approves.
    if (value.size() < 8) return true;
    for (uint8_t b : value.last(8))
        if (b != 0) return false;
    return true;
}

WindowsAutostart::WindowsAutostart(std::string name, std::string executable, std::wstring run_key,
                                   std::wstring approved_key)
    : name_(widen(name)),
      executable_(widen(executable)),
      run_key_(std::move(run_key)),
      approved_key_(std::move(approved_key)) {}

Status WindowsAutostart::enable() {
    Key run;
    if (LSTATUS rc = run.open(run_key_.c_str(), KEY_SET_VALUE); rc != ERROR_SUCCESS) return fail(error_text(rc));
    const std::wstring data = executable_ + L" ";
    // Bytes including the terminating NUL: a 10-character path plus the space is 11 characters, so
    // (11 + 1) * 2 = 24.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));  // with its NUL
    if (LSTATUS rc = RegSetValueExW(run.get(), name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                    bytes);
        rc != ERROR_SUCCESS)
        return fail(error_text(rc));
    Key approved;
    if (approved.open(approved_key_.c_str(), KEY_SET_VALUE) != ERROR_SUCCESS) return {};
    if (LSTATUS rc = RegSetValueExW(approved.get(), name_.c_str(), 0, REG_BINARY, STARTUP_APPROVED_ENABLED.data(),
                                    static_cast<DWORD>(STARTUP_APPROVED_ENABLED.size()));
        rc != ERROR_SUCCESS)
        return fail(error_text(rc));
    return {};
}

Status WindowsAutostart::disable() {
    Key run;
    if (LSTATUS rc = run.open(run_key_.c_str(), KEY_SET_VALUE); rc != ERROR_SUCCESS) return fail(error_text(rc));
    if (LSTATUS rc = RegDeleteValueW(run.get(), name_.c_str()); rc != ERROR_SUCCESS) return fail(error_text(rc));
    return {};
}

Result<bool> WindowsAutostart::is_enabled() {
    Key run;
    if (LSTATUS rc = run.open(run_key_.c_str(), KEY_QUERY_VALUE); rc != ERROR_SUCCESS) return fail(error_text(rc));
    DWORD type = 0;
    // A Run value that is missing or cannot be read means disabled, not an error.
    if (RegQueryValueExW(run.get(), name_.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return false;

    Key approved;
    if (approved.open(approved_key_.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS) return true;
    DWORD size = 0;
    if (RegQueryValueExW(approved.get(), name_.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return true;
    // The first query gives the size and the second fills the buffer; resize trims it to the byte
    // count the second call reports.
    std::vector<uint8_t> value(size);
    if (RegQueryValueExW(approved.get(), name_.c_str(), nullptr, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return true;
    value.resize(size);
    return startup_approved(value);
}

}  // namespace qelvory::win
