/*
 * Tests LinuxAutostart, which writes, reads and removes a desktop entry named after the app in the
 * XDG autostart folder. The fixture points XDG_CONFIG_HOME at a config folder inside a fresh
 * temporary root; that config folder does not exist yet. Afterwards it restores the old value and
 * deletes the root. Written entries are checked as text and also through launched_argv, which
 * parses the Exec line with GLib the way a launcher would. That way the quoting of awkward paths
 * is proven by the argument that comes back. Failures are compared with the system message and its
 * errno number.
 */
#include "platform/linux/autostart_linux.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

namespace qelvory {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes. A missing file gives an empty string, because the stream
    // fails at once.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, const std::string& text) {
    // Creates any missing parent folders first, so a test can plant an entry before enable has
    // made the autostart folder.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// What a session launcher makes of Exec: key-file unescaping, then argument splitting and
// unquoting, then "%%" back to "%".
std::vector<std::string> launched_argv(const fs::path& entry) {
    GKeyFile* kf = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    // get_string undoes the key-file escapes, the first of the three stages.
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(kf);
    std::vector<std::string> out;
    gint argc = 0;
    gchar** argv = nullptr;
    // A missing Exec key or an unparsable line fails the test and prints the line. argc then stays
    // 0, so the result is empty.
    EXPECT_TRUE(exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) << (exec ? exec : "(no Exec)");
    for (gint i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Each "%%" loses its first "%" and the search goes on after the "%" that is kept. So
        // "100%%" becomes "100%", and "%%%%" becomes "%%" after two erasures.
        for (std::size_t at = 0; (at = a.find("%%", at)) != std::string::npos; ++at) a.erase(at, 1);
        out.push_back(a);
    }
    g_strfreev(argv);
    g_free(exec);
    return out;
}

class AutostartLinux : public testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
        std::string tmpl = (fs::temp_directory_path() / "qelvory-as-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        config_ = root_ / "config";  // not there yet: enable makes it
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root_);
    }
    fs::path entry() const { return config_ / "autostart" / "Qelvory.desktop"; }

    fs::path root_;
    fs::path config_;
    std::optional<std::string> saved_;
};

TEST_F(AutostartLinux, EnableWritesAnEntryThatStartsTheFullPathWithoutArguments) {
    LinuxAutostart autostart("Qelvory", "/opt/qelvory/bin/qelvory");
    // entry_path comes from the environment alone, before any file exists.
    EXPECT_EQ(autostart.entry_path().value_or(""), entry().string());
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(slurp(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Qelvory\n"
              "Exec=/opt/qelvory/bin/qelvory\n"
              "X-GNOME-Autostart-enabled=true\n"
              "Hidden=false\n");
    EXPECT_EQ(autostart.is_enabled().value_or(false), true);
    // Only the entry itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AutostartLinux, ExecQuotesPathsWithReservedCharactersSoTheyLaunchAsOneArgument) {
    struct Case {
        std::string path;
        std::string exec_line;  // as written in the file
    };
    const Case cases[] = {
        {"/opt/My Apps/qelvory", "Exec=\"/opt/My Apps/qelvory\""},
        {"/opt/100%/qelvory", "Exec=/opt/100%%/qelvory"},
        {"/opt/a\\b/qelvory", "Exec=\"/opt/a\\\\\\\\b/qelvory\""},  // four backslashes, as entries need
        {"/opt/$HOME/`x`/\"q\"", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/\\\\\"q\\\\\"\""},
        {"/opt/it's;here&(now)/q", "Exec=\"/opt/it's;here&(now)/q\""},
        {"/opt/new\nline/q", "Exec=\"/opt/new\\nline/q\""},
        // Control characters that the key-file reader would trim off the end of an unquoted value.
        {"/opt/q\f", "Exec=\"/opt/q\f\""},
        {"/opt/q\v", "Exec=\"/opt/q\v\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LinuxAutostart autostart("Qelvory", c.path);
        ASSERT_TRUE(autostart.enable());
        // The newlines on both sides make the match cover a whole line, so a longer or differently
        // quoted Exec line cannot pass.
        EXPECT_NE(slurp(entry()).find("\n" + c.exec_line + "\n"), std::string::npos) << slurp(entry());
        // The path must come back as a single argument, identical byte for byte.
        EXPECT_EQ(launched_argv(entry()), std::vector<std::string>{c.path});
    }
}

TEST_F(AutostartLinux, DisableRemovesTheEntryAndFailsWithTheSystemTextWhenThereIsNone) {
    LinuxAutostart autostart("Qelvory", "/opt/qelvory/bin/qelvory");
    // Before enable the autostart folder does not exist, and disable reports ENOENT instead of
    // treating that as success.
    auto missing_folder = autostart.disable();
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");

    fs::create_directories(entry().parent_path());
    auto missing_entry = autostart.disable();
    ASSERT_FALSE(missing_entry);
    EXPECT_EQ(missing_entry.error(), "No such file or directory (os error 2)");

    ASSERT_TRUE(autostart.enable());
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(entry()));
    // value_or(true) makes a read error fail this check as well.
    EXPECT_EQ(autostart.is_enabled().value_or(true), false);
}

TEST_F(AutostartLinux, IsEnabledMeansAnEntryExistsAndIsNotSwitchedOff) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // nullopt: no file
        bool enabled;
    };
    const std::string head = "[Desktop Entry]\nType=Application\nName=Qelvory\n";
    const Case cases[] = {
        {"no entry", std::nullopt, false},
        {"ours", head + "Exec=/opt/q\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
        {"path that no longer exists", head + "Exec=/nowhere/at/all/qelvory\n", true},
        {"hidden", head + "Exec=/opt/q\nHidden=true\n", false},
        {"switched off in GNOME", head + "Exec=/opt/q\nX-GNOME-Autostart-enabled=false\n", false},
        {"unreadable flag counts as on", head + "Exec=/opt/q\nHidden=maybe\n", true},
        {"not a desktop entry", "just some text\n", false},
        {"another group only", "[Something Else]\nExec=/opt/q\n", false},
    };
    LinuxAutostart autostart("Qelvory", "/opt/q");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a missing file only returns false, so each case starts with no entry.
        fs::remove(entry());
        if (c.contents) put(entry(), *c.contents);
        auto enabled = autostart.is_enabled();
        // Every case, malformed text included, must read without error; only the yes-or-no answer
        // differs.
        ASSERT_TRUE(enabled) << enabled.error();
        EXPECT_EQ(*enabled, c.enabled);
    }
    // Enabling again switches a disabled entry back on.
    put(entry(), head + "Exec=/opt/q\nHidden=true\n");
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled().value_or(false), true);
}

TEST_F(AutostartLinux, FileSystemFailuresCarryTheSystemText) {
    LinuxAutostart autostart("Qelvory", "/opt/q");
    // No folder at all is no entry, not an error.
    EXPECT_EQ(autostart.is_enabled().value_or(true), false);

    // Making entry() itself a directory causes both reading and writing it to fail with EISDIR.
    fs::create_directories(entry());  // a folder where the entry should be
    auto read = autostart.is_enabled();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Is a directory (os error 21)");
    auto write = autostart.enable();
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "Is a directory (os error 21)");
    // The half-made replacement does not stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
    fs::remove_all(config_);

    // A regular file in place of the config folder makes creating the autostart folder below it
    // fail with ENOTDIR.
    put(config_, "a file where the config folder should be");
    auto blocked = autostart.enable();
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST_F(AutostartLinux, FallsBackToHomeConfigWhenXdgConfigHomeIsUnsetOrRelative) {
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    // HOME is pointed at the temporary root so the fallback path is known. It is restored by hand
    // at the end, because the fixture restores only XDG_CONFIG_HOME.
    setenv("HOME", root_.c_str(), 1);
    LinuxAutostart autostart("Qelvory", "/opt/q");
    const std::string expected = (root_ / ".config" / "autostart" / "Qelvory.desktop").string();
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart.entry_path().value_or(""), expected);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(autostart.entry_path().value_or(""), expected);
    if (old_home) setenv("HOME", saved_home.c_str(), 1);
    else unsetenv("HOME");
}

}  // namespace
}  // namespace qelvory
