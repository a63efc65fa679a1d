/*
 * Reads whole files with POSIX calls, and an owning wrapper closes the descriptor on every return.
 * The no-follow variant opens without blocking, checks the file type, then switches back to
 * blocking before using the shared read loop.
 */
#include "core/file_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"

namespace qelvory {
namespace {

// Closes the descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<std::vector<uint8_t>> read_fd(int fd) {
    std::vector<uint8_t> out;
    struct stat st{};
    // The size only reserves memory. The loop still reads until read returns zero, so a file that
    // changes size meanwhile is read as it is.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(size_t(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return out;
        out.insert(out.end(), buf, buf + n);
    }
}

}  // namespace

Result<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return fail(os_error_text(errno));
    return read_fd(f.fd);
}

Result<std::vector<uint8_t>> read_regular_file_nofollow(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO must not hang; the type check below refuses it anyway.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0) return fail(os_error_text(errno));
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    const int flags = ::fcntl(f.fd, F_GETFL);
    // Reads block from here on; if the flags cannot be read, they are left unchanged.
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    return read_fd(f.fd);
}

}  // namespace qelvory
