/*
 * Both lookups go through one helper that asks the shell for a known folder's path, copies it into
 * a filesystem path and frees the shell's buffer. A failed call, a null path or an empty path
 * yields none.
 */
#include "platform/windows/known_folders_windows.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace qelvory::win {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') out = std::filesystem::path(path);
    CoTaskMemFree(path);  // also after a failure, and null is allowed
    return out;
}

}  // namespace

std::optional<std::filesystem::path> WindowsKnownFolders::pictures() const { return known_folder(FOLDERID_Pictures); }

std::optional<std::filesystem::path> WindowsKnownFolders::roaming_data() const {
    return known_folder(FOLDERID_RoamingAppData);
}

}  // namespace qelvory::win
