#pragma once
#include <filesystem>

#include "core/result.h"

namespace qelvory {

class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // Starts the system file manager on the folder and does not wait for it.
    virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace qelvory
