/*
 * Checks that the installer launcher starts a file with its parameters joined unchanged, and that
 * it reports the system's error text when the file is missing.
 */
#include "platform/windows/installer_launcher_windows.h"

#include <windows.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {
namespace {

// Sets the peer's recording file for the programs this test starts.
class Recording {
public:
    // Constructing a Recording sets the environment variable that started peers inherit, and the
    // destructor clears it, so the variable lasts exactly as long as the object.
    Recording() : file_(test::fresh_temp_dir(L"qelvory-launch") + L"\\args.txt") {
        SetEnvironmentVariableW(test::PEER_RECORD_ENV, file_.c_str());
    }
    ~Recording() { SetEnvironmentVariableW(test::PEER_RECORD_ENV, nullptr); }
    std::vector<std::string> lines() const { return test::wait_for_lines(file_); }

private:
    std::wstring file_;
};

TEST(InstallerLauncherWindows, OpensTheFileWithTheParametersJoinedAsTheyAre) {
    WindowsInstallerLauncher launcher;
    EXPECT_EQ(launcher.target(), "windows");
    EXPECT_EQ(launcher.arch(), "x86_64");
    Recording rec;
    // The parameters arrive as the command line builders quoted them.
    ASSERT_TRUE(launcher.launch(narrow(test::peer_path()), {"/UPDATE", "/R", "/ARGS", "\"C:\\a b\\x.msi\"", "x"}));
    const auto lines = rec.lines();
    ASSERT_EQ(lines.size(), test::RECORD_FIRST_ARG_LINE + 5);
    EXPECT_TRUE(lines[1].ends_with(" /UPDATE /R /ARGS \"C:\\a b\\x.msi\" x")) << lines[1];
    const std::vector<std::string> args(lines.begin() + test::RECORD_FIRST_ARG_LINE, lines.end());
    EXPECT_EQ(args, (std::vector<std::string>{"/UPDATE", "/R", "/ARGS", "C:\\a b\\x.msi", "x"}));
}

TEST(InstallerLauncherWindows, AMissingInstallerGivesTheSystemsText) {
    WindowsInstallerLauncher launcher;
    // Because the folder is missing, the failure may be reported as error 3 (path not found)
    // rather than error 2.
    auto r = launcher.launch("C:\\nowhere\\Qelvory_0.2.0_x64-setup.exe", {"/UPDATE"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("(os error 2)") || r.error().ends_with("(os error 3)")) << r.error();
}

}  // namespace
}  // namespace qelvory::win
