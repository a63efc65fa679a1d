#pragma once
// Starts a downloaded update installer through the shell's "open" verb, shown normally.
#include "platform/installer_launcher.h"

namespace qelvory::win {

class WindowsInstallerLauncher : public InstallerLauncher {
public:
    std::string_view target() const override { return "windows"; }
    std::string_view arch() const override;
    // ShellExecuteW(open, file, parameters joined by blanks, SW_SHOW); the parameters are passed as
    // they are: the installer command line builders have quoted what needs it.
    Status launch(const std::string& file, const std::vector<std::string>& parameters) override;
};

}  // namespace qelvory::win
