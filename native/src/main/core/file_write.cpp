#include "core/file_write.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"
#include "core/result.h"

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

// The file a write is meant for: the path, or the file its links lead to. Renaming over a link
// would replace the link and leave the file it names as it was.
Result<std::filesystem::path> link_target(std::filesystem::path path) {
    constexpr int MAX_LINKS = 40;  // as the system allows in one path
    for (int hops = 0; hops < MAX_LINKS; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec)) return path;
        std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) return fail(os_error_text(ec));
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return fail(os_error_text(ELOOP));
}

}  // namespace

Status write_whole_file(const std::filesystem::path& named, std::span<const uint8_t> bytes) {
    auto target = link_target(named);
    if (!target) return fail(target.error());
    const std::filesystem::path& path = *target;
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
