/*
 * Tests LinuxFolderOpener by putting a script named xdg-open first on PATH; the script writes its
 * argument count and then each argument to a file. The script writes to a .tmp file and then
 * renames it, so wait_for_args never reads a half-written file. The tests check that the folder
 * arrives as one absolute argument and that the started child is reaped. They also check that a
 * failed start carries the system error text.
 */
#include "platform/linux/folder_opener_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

// Children of this process that have ended but were never reaped.
int zombie_children() {
    int zombies = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // Entries that are not processes, or processes that have already gone, give no line and
        // are skipped.
        if (!std::getline(in, line)) continue;
        // The command name inside the parentheses may itself contain spaces or ')', so the fields
        // after it are found from the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // close + 2 skips the ')' and the following space, which leaves the state letter and then
        // the parent pid.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state == 'Z') ++zombies;
    }
    return zombies;
}

// A stand-in xdg-open first on PATH, writing its arguments to a file.
struct FolderOpenerTest : ::testing::Test {
    test::TempDir tmp;
    // Members are initialised before the constructor body runs, so this holds PATH as it was
    // before the bin folder is put in front.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::path bin = tmp.path() / "bin";
    fs::path out = tmp.path() / "args.txt";

    FolderOpenerTest() {
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out.string() << ".tmp'\n"
                                        << "mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    }
    ~FolderOpenerTest() override { ::setenv("PATH", saved_path.c_str(), 1); }

    std::string wait_for_args() {
        // Polls up to 500 times at 10 ms intervals, about five seconds, and then reads whatever is
        // there.
        for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return test::read_file(out);
    }
};

TEST_F(FolderOpenerTest, StartsXdgOpenOnTheFolderAndLeavesNoZombie) {
    fs::path folder = tmp.path() / "My Shots";
    LinuxFolderOpener opener;
    ASSERT_TRUE(opener.open_folder(folder));
    EXPECT_EQ(wait_for_args(), "1\n" + folder.string() + "\n");
    int zombies = 1;
    // The child may end after open_folder returns, so zombies are counted again until none remain
    // or about five seconds pass.
    for (int i = 0; i < 500 && (zombies = zombie_children()) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(zombies, 0);
}

TEST_F(FolderOpenerTest, RelativeFolderArrivesAbsoluteSoItCannotPassForAnOption) {
    LinuxFolderOpener opener;
    ASSERT_TRUE(opener.open_folder("--help"));
    // "--help" is resolved against the current folder, so the script receives a path and never a
    // leading dash.
    EXPECT_EQ(wait_for_args(), "1\n" + (fs::current_path() / "--help").string() + "\n");
}

TEST_F(FolderOpenerTest, StartFailureGivesTheSystemErrorText) {
    LinuxFolderOpener opener;
    // With only read and write bits the script exists but cannot run, which gives EACCES. A PATH
    // folder that does not exist gives ENOENT.
    fs::permissions(bin / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(opener.open_folder(tmp.path()).error(), "Permission denied (os error 13)");
    ::setenv("PATH", (tmp.path() / "empty").c_str(), 1);
    EXPECT_EQ(opener.open_folder(tmp.path()).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qelvory
