#pragma once
#include <filesystem>
#include <optional>

namespace qelvory {

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // The user's pictures folder; nothing when the system has none.
    virtual std::optional<std::filesystem::path> pictures() const = 0;
    // The user's roaming application data (Linux: $XDG_DATA_HOME); nothing when unknown.
    virtual std::optional<std::filesystem::path> roaming_data() const = 0;
};

}  // namespace qelvory
