#pragma once
// Everything a command body or handler reaches outside its own code. main.cpp fills it with
// the platform's implementations; tests fill it with fakes.
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/folder_opener.h"
#include "platform/hotkey.h"
#include "platform/installer_launcher.h"
#include "platform/known_folders.h"
#include "platform/notifier.h"
#include "platform/protected_store.h"
#include "platform/screen_capture.h"
#include "platform/tray.h"
#include "shell/shell.h"

#include <string>
#include <vector>

namespace qelvory {

struct BuiltinAppConfig;

struct AppContext {
    Shell& shell;
    ScreenCapture& screen;
    Clipboard& clipboard;
    Notifier& notifier;
    KnownFolders& folders;
    FolderOpener& opener;
    HotkeyService& hotkey;
    Autostart& autostart;
    ProtectedStore& protected_store;
    Clock& clock;
    Tray& tray;
    const BuiltinAppConfig* config = nullptr;
    InstallerLauncher* launcher = nullptr;  // starts update installers
    std::vector<std::string> program_args;  // the command line the process was started with
};

// Sends the event when the target window exists; a missing window is no error.
Status emit_to(AppContext& app, std::string_view target_label, std::string_view event,
               std::string_view json_payload);

}  // namespace qelvory
