#pragma once
#include "platform/known_folders.h"

namespace qelvory {

// XDG folders. pictures(): the XDG pictures directory from user-dirs.dirs, as GLib reads it
// (once per process: GLib caches it). roaming_data(): $XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share, read afresh on every call.
class LinuxKnownFolders : public KnownFolders {
public:
    std::optional<std::filesystem::path> pictures() const override;
    std::optional<std::filesystem::path> roaming_data() const override;
};

}  // namespace qelvory
