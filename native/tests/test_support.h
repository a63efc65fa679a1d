#pragma once
// Shared fixtures of the unit tests: a temporary folder and a fake application.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/os_error.h"
#include "platform/fake/fakes.h"

namespace qelvory::test {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("qelvory-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes a symbolic link, or answers false where the system makes none (Wine implements no
// symbolic links); the caller then leaves out what needs the link.
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    if (ec == std::errc::function_not_supported || ec == std::errc::operation_not_supported ||
        ec == std::errc::operation_not_permitted)
        return false;
    if (ec) throw std::filesystem::filesystem_error("cannot make a link", target, link, ec);
    return true;
}

// The system's text for the failures the tests cause, which differ by platform: errno's on
// POSIX, Win32's on Windows (a missing folder on the way is its own error there).
enum class OsFailure { NoSuchFile, NoSuchFolderOnTheWay, IsAFolder, InvalidArgument };
inline std::string os_failure_text(OsFailure f) {
#ifdef _WIN32
    constexpr int FILE_NOT_FOUND = 2, PATH_NOT_FOUND = 3, ACCESS_DENIED = 5, INVALID_PARAMETER = 87;
    switch (f) {
        case OsFailure::NoSuchFile: return os_error_text(FILE_NOT_FOUND);
        case OsFailure::NoSuchFolderOnTheWay: return os_error_text(PATH_NOT_FOUND);
        case OsFailure::IsAFolder: return os_error_text(ACCESS_DENIED);
        case OsFailure::InvalidArgument: return os_error_text(INVALID_PARAMETER);
    }
#else
    switch (f) {
        case OsFailure::NoSuchFile:
        case OsFailure::NoSuchFolderOnTheWay: return "No such file or directory (os error 2)";
        case OsFailure::IsAFolder: return "Is a directory (os error 21)";
        case OsFailure::InvalidArgument: return "Invalid argument (os error 22)";
    }
#endif
    return {};
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fake application whose known folders live in a temporary folder.
struct AppFixture : ::testing::Test {
    TempDir tmp;
    fake::FakeApp fx;
    BuiltinAppConfig config;

    AppFixture() {
        fx.folders.pictures_dir = tmp.path() / "Pictures";
        fx.folders.data_dir = tmp.path() / "data";
        // 2024-05-04 09:07:03.045 UTC, offset +02:00
        fx.clock.current.instant = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714813623045));
        fx.clock.current.utc_offset_seconds = 2 * 3600;
        RgbaImage icon;
        icon.width = icon.height = 32;
        icon.pixels.assign(32 * 32 * 4, 255);
        config.default_window_icon = icon;
        config.identifier = "com.qelvory.app";
        fx.ctx.config = &config;
    }

    void one_monitor(uint32_t w = 1920, uint32_t h = 1080) {
        fx.screen.list.push_back(std::make_shared<fake::FakeMonitor>(0, 0, w, h));
    }
    void two_monitors() {
        fx.screen.list.push_back(std::make_shared<fake::FakeMonitor>(0, 0, 1920, 1080));
        fx.screen.list.push_back(std::make_shared<fake::FakeMonitor>(1920, 0, 1920, 1080));
    }
};

}  // namespace qelvory::test
