/*
 * Tests the Windows installer launcher: its target and architecture, and that its parameters reach
 * the started program split as the builders quoted them. The peer program, given "record" and a
 * file, writes the arguments it received there, one a line, and the test reads them back. A
 * missing installer must give the system's error text with its number.
 */
#include "platform/windows/installer_launcher_windows.h"

#include <windows.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {
namespace {

TEST(InstallerLauncherWindows, OpensTheFileWithTheParametersAsOneLine) {
    WindowsInstallerLauncher launcher;
    EXPECT_EQ(launcher.target(), "windows");
    EXPECT_EQ(launcher.arch(), "x86_64");
    const std::wstring dir = test::fresh_temp_dir(L"qelvory-launch");
    const std::string out = narrow(dir + L"\\args.txt");
    // Parameters arrive as the builders quoted them: "/ARGS" and a quoted path with a blank.
    ASSERT_TRUE(launcher.launch(narrow(test::peer_path()), {"record", "\"" + out + "\"", "/R", "/ARGS",
                                                             "\"C:\\a b\\x.msi\"", "LAUNCHAPPARGS=\"\"\"\"\"\""}));
    const auto lines = test::wait_for_lines(widen(out));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "/R");
    EXPECT_EQ(lines[2], "/ARGS");
    EXPECT_EQ(lines[3], "C:\\a b\\x.msi");
}

TEST(InstallerLauncherWindows, AMissingInstallerGivesTheSystemsText) {
    WindowsInstallerLauncher launcher;
    auto r = launcher.launch("C:\\nowhere\\Qelvory_0.2.0_x64-setup.exe", {"/UPDATE"});
    ASSERT_FALSE(r);
    // Windows error 2 is file not found and 3 is path not found.
    EXPECT_TRUE(r.error().ends_with("(os error 2)") || r.error().ends_with("(os error 3)")) << r.error();
}

}  // namespace
}  // namespace qelvory::win
