// Windows: the temporary file is made with CreateFileW (wide names), flushed with
// FlushFileBuffers and moved over the old file with MoveFileExW, which replaces it in one step.
// Access rights are the folder's inherited ones, as for any new file, so there is no mode to keep.
#include "core/file_write.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "core/os_error.h"

namespace qelvory {
namespace {

std::wstring temporary_name(const std::filesystem::path& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    return L"." + path.filename().wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1) + attempt);
}

}  // namespace

Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    std::filesystem::path tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = dir / temporary_name(path, attempt);
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return fail(os_error_text(int(GetLastError())));

    DWORD error = 0;
    size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) error = GetLastError();
        else if (n == 0) error = ERROR_WRITE_FAULT;
        done += n;
    }
    if (error == 0 && !FlushFileBuffers(h)) error = GetLastError();
    if (!CloseHandle(h) && error == 0) error = GetLastError();
    if (error == 0 && !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(tmp.c_str());
        return fail(os_error_text(int(error)));
    }
    return {};
}

Status create_private_file(const std::filesystem::path& path) {
    // The user's profile folders are readable by the user alone; the new file inherits that.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? Status{} : Status(fail(os_error_text(int(GetLastError()))));
    CloseHandle(h);
    return {};
}

}  // namespace qelvory
