#include "core/file_write.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"

namespace qelvory {
namespace {

// The mode a plain open(O_CREAT, 0666) would give: umask() can only be read by setting it.
mode_t default_file_mode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

int write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(os_error_text(errno));

    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : default_file_mode();
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) error = write_all(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmpl.c_str());
        return fail(os_error_text(error));
    }
    return {};
}

Status create_private_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Status{} : Status(fail(os_error_text(errno)));
    ::close(fd);
    return {};
}

}  // namespace qelvory
