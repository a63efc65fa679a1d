/*
 * Tests the Windows autostart entry against keys under HKEY_CURRENT_USER that belong to the test,
 * using raw registry helpers that bypass the class under test. SetUp creates a Run key and a
 * StartupApproved\Run key under a fresh root, autostart() builds the object over those two keys,
 * and TearDown deletes the whole root. The checks cover the exact Run value and approval bytes
 * that enable writes, what disable removes, and the error texts when a value or key is missing.
 * They also cover which Run value types and approval bytes is_enabled accepts. One test uses the
 * real per-user Run key, under a value name unique to the process.
 */
#include "platform/windows/autostart_windows.h"

#include <string>
#include <vector>

#include <windows.h>
#include <gtest/gtest.h>

namespace qelvory::win {
namespace {

struct RawValue {
    bool exists = false;
    DWORD type = 0;
    std::vector<uint8_t> bytes;
};

// Returns exists false when the key cannot be opened or the value is missing. The first query only
// learns the size; the second fills the buffer and may report fewer bytes, so the vector is
// resized again.
RawValue read_raw(const std::wstring& key, const std::wstring& name) {
    RawValue v;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return v;
    DWORD size = 0;
    if (RegQueryValueExW(k, name.c_str(), nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
        v.bytes.resize(size);
        RegQueryValueExW(k, name.c_str(), nullptr, &v.type, v.bytes.data(), &size);
        v.bytes.resize(size);
        v.exists = true;
    }
    RegCloseKey(k);
    return v;
}

// ASSERT_EQ here returns only from this helper, not from the calling test, which goes on to its
// own checks.
void write_raw(const std::wstring& key, const std::wstring& name, DWORD type, std::vector<uint8_t> bytes) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
    RegCloseKey(k);
}

// Gives the byte image of the text with its terminating NUL, which is the form the tests expect a
// text value to take; three characters give (3 + 1) * 2 = 8 bytes.
std::vector<uint8_t> utf16_bytes(const std::wstring& text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.c_str());
    return {p, p + (text.size() + 1) * sizeof(wchar_t)};
}

// A key that cannot be opened or a value that cannot be deleted is ignored, so the helper also
// clears values that may not exist.
void delete_value(const std::wstring& key, const std::wstring& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueW(k, name.c_str());
    RegCloseKey(k);
}

// Keys of its own under HKCU, so that tests running side by side never share one.
class AutostartWindows : public testing::Test {
protected:
    void SetUp() override {
        // The process id plus the tick count gives each test a new root, so tests running side by
        // side and leftovers from earlier runs do not collide.
        root_ = L"SOFTWARE\\QelvoryTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64());
        run_ = root_ + L"\\Run";
        approved_ = root_ + L"\\StartupApproved\\Run";
        for (const auto& k : {run_, approved_}) {
            HKEY h = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, k.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                      nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(h);
        }
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }

    // Passing the private keys keeps the object away from the real Run and StartupApproved keys.
    WindowsAutostart autostart() { return WindowsAutostart("Qelvory", exe_, run_, approved_); }

    const std::string exe_ = "C:\\Program Files\\Qelvory\\qelvory.exe";
    std::wstring root_, run_, approved_;
};

// Pins the real key paths and the 12-byte approval value that enable writes.
TEST(AutostartWindowsKeys, TheSystemsKeysAndApprovalBytes) {
    EXPECT_STREQ(RUN_KEY, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_STREQ(STARTUP_APPROVED_KEY, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
    const std::array<uint8_t, 12> enabled{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(STARTUP_APPROVED_ENABLED, enabled);
}

TEST_F(AutostartWindows, EnableWritesAnUnquotedPathWithOneSpaceAndTheApprovalBytes) {
    auto a = autostart();
    ASSERT_TRUE(a.enable());
    const RawValue run = read_raw(run_, L"Qelvory");
    ASSERT_TRUE(run.exists);
    EXPECT_EQ(run.type, static_cast<DWORD>(REG_SZ));
    // The path keeps its spaces without quotes and gets exactly one trailing space; the expected
    // bytes include the terminator.
    EXPECT_EQ(run.bytes, utf16_bytes(L"C:\\Program Files\\Qelvory\\qelvory.exe "));
    const RawValue approved = read_raw(approved_, L"Qelvory");
    ASSERT_TRUE(approved.exists);
    EXPECT_EQ(approved.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(approved.bytes, std::vector<uint8_t>(STARTUP_APPROVED_ENABLED.begin(), STARTUP_APPROVED_ENABLED.end()));
    EXPECT_EQ(a.is_enabled(), true);

    // Disabling deletes the Run value only.
    ASSERT_TRUE(a.disable());
    EXPECT_FALSE(read_raw(run_, L"Qelvory").exists);
    EXPECT_TRUE(read_raw(approved_, L"Qelvory").exists);
    // is_enabled turns false once the Run value is gone, even though the approval value remains.
    EXPECT_EQ(a.is_enabled(), false);
}

TEST_F(AutostartWindows, DisableWithoutAnEntryFailsWithTheFileNotFoundText) {
    auto a = autostart();
    auto r = a.disable();
    ASSERT_FALSE(r);
    // Code 2 is the system's file-not-found code. The message must end with it in parentheses,
    // after the system's own text.
    EXPECT_TRUE(r.error().ends_with(" (os error 2)")) << r.error();
    EXPECT_GT(r.error().size(), std::string(" (os error 2)").size()) << "the system's message comes first";
}

TEST_F(AutostartWindows, EnableWithoutApprovalKeyWritesOnlyTheRunValue) {
    // Deleting the StartupApproved parent removes the approval key too, so enable has nowhere to
    // write approval bytes.
    RegDeleteTreeW(HKEY_CURRENT_USER, (root_ + L"\\StartupApproved").c_str());
    auto a = autostart();
    ASSERT_TRUE(a.enable());
    EXPECT_TRUE(read_raw(run_, L"Qelvory").exists);
    EXPECT_EQ(a.is_enabled(), true) << "no approval key approves";
}

TEST_F(AutostartWindows, MissingRunKeyFailsEveryCallWithTheSystemsText) {
    // With the Run key gone, enable and disable both fail with the file-not-found code, while
    // is_enabled reports false instead of failing.
    RegDeleteTreeW(HKEY_CURRENT_USER, run_.c_str());
    auto a = autostart();
    for (auto r : {a.enable(), a.disable()}) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().ends_with(" (os error 2)")) << r.error();
    }
    EXPECT_FALSE(a.is_enabled());
}

TEST_F(AutostartWindows, IsEnabledFollowsTheRunValuesTypeAndTheApprovalRule) {
    struct Case {
        const char* name;
        DWORD run_type;       // 0: no Run value
        bool approval;        // write an approval value
        std::vector<uint8_t> approval_bytes;
        bool expected;
    };
    // The same text bytes are written whatever type is declared, so only the type decides whether
    // a Run value counts.
    const std::vector<uint8_t> text = utf16_bytes(L"C:\\gone\\old.exe");
    // In these cases any of the three text types counts and DWORD and BINARY do not. An approval
    // value shorter than 8 bytes, the empty one included, approves; longer ones pass or fail on
    // their bytes as listed.
    const Case cases[] = {
        {"no Run value", 0, false, {}, false},
        {"REG_SZ, no approval value", REG_SZ, false, {}, true},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, false, {}, true},
        {"REG_MULTI_SZ", REG_MULTI_SZ, false, {}, true},
        {"REG_DWORD is not a text", REG_DWORD, false, {}, false},
        {"REG_BINARY is not a text", REG_BINARY, false, {}, false},
        {"approved by 02 then zeros", REG_SZ, true, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"first 4 bytes do not count", REG_SZ, true, {3, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"disabled by Explorer (03 + time)", REG_SZ, true, {3, 0, 0, 0, 0x10, 0x2f, 0, 0, 0, 0, 0, 1}, false},
        {"last byte set", REG_SZ, true, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {"exactly 8 zero bytes", REG_SZ, true, {0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"exactly 8 bytes, one set", REG_SZ, true, {1, 0, 0, 0, 0, 0, 0, 0}, false},
        {"short value approves", REG_SZ, true, {3, 3, 3, 3, 3, 3, 3}, true},
        {"empty value approves", REG_SZ, true, {}, true},
    };
    for (const Case& c : cases) {
        // Both values are cleared first so that no case inherits the previous case's state, and a
        // fresh object is built for each case.
        delete_value(run_, L"Qelvory");
        delete_value(approved_, L"Qelvory");
        if (c.run_type != 0) write_raw(run_, L"Qelvory", c.run_type, text);
        if (c.approval) write_raw(approved_, L"Qelvory", REG_BINARY, c.approval_bytes);
        auto a = autostart();
        EXPECT_EQ(a.is_enabled(), c.expected) << c.name;
    }
}

TEST(AutostartWindowsSystemKeys, RoundTripThroughTheCurrentUsersRunKey) {
    // A name of its own: the prefix's real keys are shared with other tests.
    const std::string name = "QelvoryTest-" + std::to_string(GetCurrentProcessId());
    const std::wstring wname(name.begin(), name.end());
    HKEY h = nullptr;
    // Opens the real Run key, creating it if it is absent, so enable has somewhere to write.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    // Given only a name and a path, the object works on the real keys, as the reads from RUN_KEY
    // below show.
    WindowsAutostart a(name, "C:\\q\\qelvory.exe");
    ASSERT_TRUE(a.enable());
    const RawValue run = read_raw(RUN_KEY, wname);
    EXPECT_EQ(run.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(run.bytes, utf16_bytes(L"C:\\q\\qelvory.exe "));
    EXPECT_EQ(a.is_enabled(), true);
    ASSERT_TRUE(a.disable());
    EXPECT_EQ(a.is_enabled(), false);
    // disable leaves any approval value in place, so it is deleted here; delete_value ignores a
    // missing key or value.
    delete_value(STARTUP_APPROVED_KEY, wname);
}

}  // namespace
}  // namespace qelvory::win
