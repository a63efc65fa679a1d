#include "core/file_write.h"

#include <cerrno>
#include <cstdio>

#include "core/os_error.h"

namespace qelvory {

Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return fail(os_error_text(errno));
    errno = 0;
    size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    int write_error = written == bytes.size() ? 0 : (errno ? errno : EIO);
    if (std::fclose(file) != 0 && write_error == 0) write_error = errno ? errno : EIO;
    if (write_error != 0) return fail(os_error_text(write_error));
    return {};
}

}  // namespace qelvory
