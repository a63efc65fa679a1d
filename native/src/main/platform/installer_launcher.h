#pragma once
// Starts a downloaded update installer, and names the platform that update packages are built for.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qelvory {

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // The operating system and processor of the feed's platform keys ("linux", "x86_64").
    virtual std::string_view target() const = 0;
    virtual std::string_view arch() const = 0;
    // Starts the file with the parameters and does not wait for it; the error is the system's text.
    virtual Status launch(const std::string& file, const std::vector<std::string>& parameters) = 0;
};

}  // namespace qelvory
