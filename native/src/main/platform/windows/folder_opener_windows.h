#pragma once
// Opens a folder in the system file manager: `explorer <folder>`, not waited for.
#include <string>
#include <vector>

#include "platform/folder_opener.h"

namespace qelvory::win {

class WindowsFolderOpener : public FolderOpener {
public:
    // program is found the way CreateProcess finds a command line's first word; leading
    // arguments go before the folder (tests start a recorder in explorer's place).
    explicit WindowsFolderOpener(std::wstring program = L"explorer", std::vector<std::wstring> leading = {});

    // The child gets the folder as one quoted argument, this process's standard handles and
    // environment. Fails with the system's text when it cannot be started.
    Status open_folder(const std::filesystem::path& folder) override;

    // The whole command line open_folder starts.
    std::wstring command_line(const std::filesystem::path& folder) const;

private:
    std::wstring program_;
    std::vector<std::wstring> leading_;
};

}  // namespace qelvory::win
