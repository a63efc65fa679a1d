#pragma once
#include "platform/known_folders.h"

namespace qelvory {

// XDG folders, both read afresh on every call. pictures(): XDG_PICTURES_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset or relative). roaming_data():
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
class LinuxKnownFolders : public KnownFolders {
public:
    std::optional<std::filesystem::path> pictures() const override;
    std::optional<std::filesystem::path> roaming_data() const override;
};

}  // namespace qelvory
