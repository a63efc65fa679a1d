#include "core/file_read.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

std::string text_of(const Result<std::vector<uint8_t>>& r) {
    return r ? std::string(r->begin(), r->end()) : "error: " + r.error();
}

TEST(FileRead, TheWholeFileComesBackAndAMissingOneGivesTheSystemsText) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "a.png";
    std::string big(200000, 'x');
    big[123456] = '\0';
    std::ofstream(file, std::ios::binary) << big;
    EXPECT_EQ(text_of(read_whole_file(file)), big);
    EXPECT_EQ(text_of(read_regular_file_nofollow(file)), big);
    EXPECT_EQ(text_of(read_whole_file(tmp.path() / "none")), "error: " + test::os_failure_text(test::OsFailure::NoSuchFile));
}

TEST(FileRead, OnlyTheRegularFileItselfIsServed) {
    test::TempDir tmp;
    const fs::path secret = tmp.path() / "secret.txt";
    std::ofstream(secret) << "SECRET";
    // A capture path in the history, replaced by a link to another file.
    const fs::path capture = tmp.path() / "snap.png";
    if (test::make_symlink(secret, capture)) {
#ifdef _WIN32
        EXPECT_EQ(text_of(read_regular_file_nofollow(capture)), "error: " + test::os_failure_text(test::OsFailure::InvalidArgument));
#else
        EXPECT_EQ(text_of(read_regular_file_nofollow(capture)), "error: Too many levels of symbolic links (os error 40)");
#endif
        EXPECT_EQ(text_of(read_whole_file(capture)), "SECRET");  // the plain reader follows it
    }

    EXPECT_EQ(text_of(read_regular_file_nofollow(tmp.path())), "error: " + test::os_failure_text(test::OsFailure::IsAFolder));
#ifndef _WIN32  // Windows file systems hold no FIFOs
    // A FIFO in its place must neither hang the reader nor be read.
    const fs::path fifo = tmp.path() / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(text_of(read_regular_file_nofollow(fifo)), "error: " + test::os_failure_text(test::OsFailure::InvalidArgument));
#endif
}

}  // namespace
}  // namespace qelvory
