// The updater's installer command lines as the started program receives them on Windows.
#include <cstdlib>

#include <windows.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "platform/windows/installer_launcher_windows.h"
#include "platform/windows/win_text.h"
#include "update/package.h"

namespace qelvory::win {
namespace {

// Each test gets its own folder and points the peer's record variable at args.txt inside it. Any
// peer copy started under any name then records its command line there, with every argument from
// argv[1] on.
class InstallerCommandWindows : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test::fresh_temp_dir(L"qelvory-installer");
        SetEnvironmentVariableW(test::PEER_RECORD_ENV, (dir_ + L"\\args.txt").c_str());
    }
    // Cleared so that peers started by later tests are not turned into recorders.
    void TearDown() override { SetEnvironmentVariableW(test::PEER_RECORD_ENV, nullptr); }
    std::vector<std::string> lines() const { return test::wait_for_lines(dir_ + L"\\args.txt"); }
    // The peer under another name and place, standing in for an installer.
    std::string place_peer(const std::wstring& relative) {
        const std::wstring to = dir_ + L"\\" + relative;
        // CreateDirectoryW makes only the last folder of the target's parent. So relative can add
        // just one level below dir_ unless deeper levels already exist, which is why Win is
        // created before Win\System32 is placed.
        CreateDirectoryW(to.substr(0, to.find_last_of(L'\\')).c_str(), nullptr);
        // FALSE lets the copy overwrite an existing file.
        EXPECT_TRUE(CopyFileW(test::peer_path().c_str(), to.c_str(), FALSE));
        return narrow(to);
    }
    std::wstring dir_;
};

TEST_F(InstallerCommandWindows, MsiexecUnderSystemRootGetsThePackageAndRelaunchProperty) {
    // A system root of our own, whose msiexec.exe records what it was given.
    const std::string root = narrow(dir_) + "\\Win";
    CreateDirectoryW(widen(root).c_str(), nullptr);
    place_peer(L"Win\\System32\\msiexec.exe");
    // When a system root is given, the program is that root's System32\msiexec.exe rather than a
    // bare name.
    const InstallerCommand c = msi_command("C:\\Temp\\Qelvory 0.2.0\\Qelvory_0.2.0_x64_en-US.msi", InstallMode::Passive,
                                           {"--x=a b", "", "plain"}, {}, root);
    EXPECT_EQ(c.file, root + "\\System32\\msiexec.exe");
    WindowsInstallerLauncher launcher;
    ASSERT_TRUE(launcher.launch(c.file, c.parameters));
    const auto got = lines();
    ASSERT_GE(got.size(), test::RECORD_FIRST_ARG_LINE + 1);
    // The program's arguments travel as one property value in which each inner quote is doubled,
    // so the empty argument shows up as four quotes.
    EXPECT_TRUE(got[1].ends_with(
        " /i \"C:\\Temp\\Qelvory 0.2.0\\Qelvory_0.2.0_x64_en-US.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
        "LAUNCHAPPARGS=\"--x=\"\"a b\"\" \"\"\"\" plain\""))
        << got[1];
    // The recorded list starts at argv[1], so /i and the package path, spaces and all, each arrive
    // as a single argument.
    EXPECT_EQ(got[test::RECORD_FIRST_ARG_LINE], "/i");
    EXPECT_EQ(got[test::RECORD_FIRST_ARG_LINE + 1], "C:\\Temp\\Qelvory 0.2.0\\Qelvory_0.2.0_x64_en-US.msi");
}

TEST_F(InstallerCommandWindows, TheSystemsOwnMsiexecIsWhereTheCommandLooks) {
    const char* root = std::getenv("SYSTEMROOT");
    ASSERT_NE(root, nullptr);
    // With the real SYSTEMROOT, the built path must name an existing file.
    const InstallerCommand c = msi_command("C:\\x.msi", InstallMode::Quiet, {}, {}, std::string(root));
    EXPECT_NE(GetFileAttributesW(widen(c.file).c_str()), INVALID_FILE_ATTRIBUTES) << c.file;
    // Without a root, the command falls back to the bare msiexec.exe name and leaves it to the
    // system's search.
    EXPECT_EQ(msi_command("C:\\x.msi", InstallMode::Quiet, {}, {}, std::nullopt).file, "msiexec.exe");
}

TEST_F(InstallerCommandWindows, NsisInstallerGetsItsSwitchesAndTheProgramsArguments) {
    // The installer's folder name holds a space, so the program path itself must be quoted when
    // the installer is started.
    const std::string installer = place_peer(L"Qelvory 0.2.0\\Qelvory_0.2.0_x64-setup.exe");
    const InstallerCommand c = nsis_command(installer, InstallMode::Passive, {"--minimized"}, {});
    WindowsInstallerLauncher launcher;
    ASSERT_TRUE(launcher.launch(c.file, c.parameters));
    const auto got = lines();
    ASSERT_GE(got.size(), test::RECORD_FIRST_ARG_LINE);
    const std::vector<std::string> args(got.begin() + test::RECORD_FIRST_ARG_LINE, got.end());
    // Comparing the whole list shows that each parameter came through unsplit and that none was
    // added.
    EXPECT_EQ(args, c.parameters) << "each switch arrives as one argument";
    EXPECT_EQ(args.back(), "--minimized");
}

}  // namespace
}  // namespace qelvory::win
