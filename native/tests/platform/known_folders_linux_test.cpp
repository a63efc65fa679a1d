/*
 * Tests how LinuxKnownFolders picks the roaming data folder and the pictures folder from the
 * environment and from user-dirs.dirs. EnvGuard records the listed variables when it is made and
 * puts them back, or removes them, when it leaves scope, so a test can change HOME and the XDG
 * variables freely. The pictures cases run in new child processes through a death test, because
 * GLib keeps its user-dirs cache for the whole process.
 */
#include "platform/linux/known_folders_linux.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

class EnvGuard {
public:
    explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (auto& n : names_) {
            const char* v = std::getenv(n.c_str());
            // A variable that was unset is remembered as nullopt, so the destructor unsets it
            // again instead of setting it to an empty string.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i]) ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            else ::unsetenv(names_[i].c_str());
        }
    }

private:
    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> saved_;
};

TEST(LinuxKnownFolders, RoamingDataIsXdgDataHomeWhenAbsoluteElseUnderHome) {
    EnvGuard env({"XDG_DATA_HOME", "HOME"});
    // The object is made before the variables change, so each look-up has to read the environment
    // when it is called.
    LinuxKnownFolders folders;
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(folders.roaming_data(), fs::path("/srv/data"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative XDG_DATA_HOME is ignored, and the result is the same HOME/.local/share as when it
    // is unset.
    EXPECT_EQ(folders.roaming_data(), fs::path("/home/someone/.local/share"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(folders.roaming_data(), fs::path("/home/someone/.local/share"));
}

// GLib reads user-dirs.dirs once per process and, on a reload, keeps an old value where the
// file has none; each case therefore runs in a new process of its own.
void expect_pictures(const std::string& user_dirs, const std::optional<std::string>& under_home) {
    test::TempDir tmp;
    // The block runs in the child process, and exit code 0 means pictures() matched. The empty
    // pattern accepts any stderr text.
    EXPECT_EXIT(
        {
            ::setenv("HOME", tmp.path().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
            fs::create_directories(tmp.path() / "config");
            std::ofstream(tmp.path() / "config" / "user-dirs.dirs") << user_dirs;
            g_reload_user_special_dirs_cache();
            auto expected = under_home ? std::optional(tmp.path() / *under_home) : std::nullopt;
            std::exit(LinuxKnownFolders().pictures() == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << user_dirs;
}

TEST(LinuxKnownFolders, PicturesComesFromUserDirsAndIsNoneWhenUnset) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    expect_pictures("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "Bilder");
    // A file that names only another folder must give no pictures folder, not a guess under HOME.
    expect_pictures("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt);
}

}  // namespace
}  // namespace qelvory
