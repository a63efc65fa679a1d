/*
 * Tests how LinuxKnownFolders reads the environment and the user-dirs.dirs file under
 * XDG_CONFIG_HOME, with one object serving every look-up. EnvGuard remembers each named variable,
 * or that it was unset, and restores it when it leaves scope. The pictures test rewrites the file
 * between calls on the same object, so pictures() must read the file again each time instead of
 * keeping an earlier answer.
 */
#include "platform/linux/known_folders_linux.h"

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
            // An unset variable is stored as nullopt, so the destructor unsets it instead of
            // setting it to an empty string.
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
    // The object is made before the variables change, so each look-up reads them when it is
    // called.
    LinuxKnownFolders folders;
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(folders.roaming_data(), fs::path("/srv/data"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative XDG_DATA_HOME is ignored, giving the same HOME/.local/share fallback as an unset
    // one.
    EXPECT_EQ(folders.roaming_data(), fs::path("/home/someone/.local/share"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(folders.roaming_data(), fs::path("/home/someone/.local/share"));
}

TEST(LinuxKnownFolders, PicturesIsReadAfreshFromUserDirsOnEveryLookUp) {
    EnvGuard env({"XDG_CONFIG_HOME", "HOME"});
    test::TempDir tmp;
    ::setenv("HOME", tmp.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    fs::create_directories(tmp.path() / "config");
    const fs::path file = tmp.path() / "config" / "user-dirs.dirs";
    // One object serves every case below, so a cached answer would show up as a mismatch in the
    // second case.
    LinuxKnownFolders folders;
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", tmp.path() / "Bilder"},
        // Changed while the program runs: the next look-up sees the new value.
        {"# comment\nXDG_PICTURES_DIR=\"/srv/shots/\"\n", fs::path("/srv/shots")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"relative\"\n", std::nullopt},
        {"  XDG_PICTURES_DIR = \"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", tmp.path() / "B"},
    };
    // In these cases a trailing slash is dropped, a relative value gives none, and when the key
    // appears twice the last line wins, even after a line with spaces around "=".
    for (const auto& c : cases) {
        // trunc replaces the whole file, so no line from the previous case survives.
        std::ofstream(file, std::ios::trunc) << c.text;
        EXPECT_EQ(folders.pictures(), c.expected) << c.text;
    }
    fs::remove(file);
    // With no file at all there is no pictures folder.
    EXPECT_EQ(folders.pictures(), std::nullopt);
}

}  // namespace
}  // namespace qelvory
