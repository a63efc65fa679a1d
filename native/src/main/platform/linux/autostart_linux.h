#pragma once
// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<product>.desktop.
#include <string>
#include <string_view>

#include "platform/autostart.h"

namespace qelvory {

// Whether an entry's bytes start the program at login: a key file with a "Desktop Entry"
// group that is not Hidden and not X-GNOME-Autostart-enabled=false. Anything else starts nothing.
bool autostart_entry_enabled(std::string_view data);

class LinuxAutostart : public Autostart {
public:
    // executable: the running program's full path; the entry starts it without arguments.
    LinuxAutostart(std::string product, std::string executable);

    Status enable() override;
    Status disable() override;
    Result<bool> is_enabled() override;

    // $XDG_CONFIG_HOME/autostart/<product>.desktop, read from the environment on each call.
    Result<std::string> entry_path() const;

private:
    std::string product_;
    std::string executable_;
};

}  // namespace qelvory
