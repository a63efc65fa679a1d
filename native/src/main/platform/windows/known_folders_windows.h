#pragma once
// The Pictures and roaming application data folders, looked up afresh on every call.
#include "platform/known_folders.h"

namespace qelvory::win {

class WindowsKnownFolders : public KnownFolders {
public:
    // SHGetKnownFolderPath with the default flags and no user token; a failed lookup is none.
    std::optional<std::filesystem::path> pictures() const override;
    std::optional<std::filesystem::path> roaming_data() const override;
};

}  // namespace qelvory::win
