// Windows: wide-character paths (any name, not only the ANSI code page's) and Win32 handles.
#include "core/file_read.h"

#include <windows.h>

#include "core/os_error.h"

namespace qelvory {
namespace {

// Owns one file handle and closes it on every return path. INVALID_HANDLE_VALUE, not null, marks
// no handle, since CreateFileW reports failure that way.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

Result<std::vector<uint8_t>> read_handle(HANDLE h) {
    std::vector<uint8_t> out;
    LARGE_INTEGER size{};
    // The size only reserves memory, and a failed size query just skips the reserve. Reading goes
    // on until ReadFile gives zero bytes, so a file that changes length meanwhile is read as it
    // then is.
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(size_t(size.QuadPart));
    // 64 KiB per read: a 200000-byte file takes three full reads and one of 3392 bytes, then a
    // fifth read returns 0.
    uint8_t buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return fail(os_error_text(int(GetLastError())));
        if (n == 0) return out;
        out.insert(out.end(), buf, buf + n);
    }
}

HANDLE open_for_reading(const std::filesystem::path& path, DWORD flags) {
    // Other openers may read, write or delete the file meanwhile; this open does not block them.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

}  // namespace

Result<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    Handle f{open_for_reading(path, FILE_ATTRIBUTE_NORMAL)};
    if (f.h == INVALID_HANDLE_VALUE) return fail(os_error_text(int(GetLastError())));
    return read_handle(f.h);
}

Result<std::vector<uint8_t>> read_regular_file_nofollow(const std::filesystem::path& path) {
    // The reparse point itself is opened (a link is not followed) and then refused by its type.
    Handle f{open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS)};
    if (f.h == INVALID_HANDLE_VALUE) return fail(os_error_text(int(GetLastError())));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.h, &info)) return fail(os_error_text(int(GetLastError())));
    // A directory is reported as access denied; a reparse point or a handle that is not a disk
    // file is reported as an invalid parameter.
    if (GetFileType(f.h) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(os_error_text(
            int(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER)));
    return read_handle(f.h);
}

}  // namespace qelvory
