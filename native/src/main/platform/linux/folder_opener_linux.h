#pragma once
#include "platform/folder_opener.h"

namespace qelvory {

// Starts `xdg-open <folder>` (found on PATH) and does not wait for it. The child is reaped
// by a detached thread, so it never lingers as a zombie.
class LinuxFolderOpener : public FolderOpener {
public:
    Status open_folder(const std::filesystem::path& folder) override;
};

}  // namespace qelvory
