// An owned file descriptor: closed once, wherever it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/unique_fd.h"

namespace qelvory {
namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceAndTellsWhatTheCloseSaid) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        UniqueFd read_end(ends[0]);
        const UniqueFd moved = std::move(read_end);
        EXPECT_FALSE(read_end);
        EXPECT_TRUE(is_open(ends[0]));

        UniqueFd write_end(ends[1]);
        EXPECT_EQ(write_end.close(), 0);
        EXPECT_FALSE(is_open(ends[1]));
        EXPECT_EQ(write_end.close(), 0) << "closed twice";
    }
    EXPECT_FALSE(is_open(ends[0]));

    // A descriptor closed behind the owner's back: the failure is the caller's to see.
    UniqueFd stale(dup(STDERR_FILENO));
    ASSERT_TRUE(stale);
    ::close(stale.get());
    EXPECT_EQ(stale.close(), EBADF);

    // Closing on the way out keeps the errno a caller is about to report.
    const int kept = dup(STDERR_FILENO);
    {
        UniqueFd going(open("/dev/null", O_RDONLY | O_CLOEXEC));
        UniqueFd handed(kept);
        EXPECT_EQ(handed.release(), kept);
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

}  // namespace
}  // namespace qelvory
