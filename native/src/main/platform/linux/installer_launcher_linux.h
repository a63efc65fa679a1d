#pragma once
#include "platform/installer_launcher.h"

namespace qelvory {

// Makes the downloaded installer executable and starts it directly, in a session of its own,
// with none of this process's open files; it is not waited for.
class LinuxInstallerLauncher : public InstallerLauncher {
public:
    std::string_view target() const override { return "linux"; }
    std::string_view arch() const override;
    Status launch(const std::string& file, const std::vector<std::string>& parameters) override;
};

}  // namespace qelvory
