#pragma once
// Start at logon through the per-user Run key and Explorer's approval value beside it.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/autostart.h"

namespace qelvory::win {

// Under HKEY_CURRENT_USER.
inline constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* STARTUP_APPROVED_KEY =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// REG_BINARY: 0x02 then eleven zero bytes, the form Explorer reads as "enabled".
inline constexpr std::array<uint8_t, 12> STARTUP_APPROVED_ENABLED{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint32_t REG_SZ_TYPE = 1;
inline constexpr uint32_t REG_EXPAND_SZ_TYPE = 2;
inline constexpr uint32_t REG_BINARY_TYPE = 3;
inline constexpr uint32_t REG_MULTI_SZ_TYPE = 7;

// Explorer's approval rule: a value that cannot be read or holds fewer than 8 bytes approves;
// else it approves exactly when its last 8 bytes are zero.
bool startup_approved(std::span<const uint8_t> value);

class WindowsAutostart : public Autostart {
public:
    // name: the values' name (the product); executable: the running program's full path. The Run
    // value's data is the path, unquoted, then one space (the program takes no arguments).
    // run_key and approved_key (under HKEY_CURRENT_USER) are the system's unless a test moves them.
    WindowsAutostart(std::string name, std::string executable, std::wstring run_key = RUN_KEY,
                     std::wstring approved_key = STARTUP_APPROVED_KEY);

    Status enable() override;
    // The approval value is left as it is.
    Status disable() override;
    // A Run value of a text type that Explorer approves.
    Result<bool> is_enabled() override;

private:
    std::wstring name_;
    std::wstring executable_;
    std::wstring run_key_;
    std::wstring approved_key_;
};

}  // namespace qelvory::win
