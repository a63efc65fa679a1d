#pragma once
// The services below the commands: everything a command body or handler reaches outside its own
// code. main.cpp fills it with the platform's implementations; tests fill it with fakes.
#include "commands/capture_queue.h"
#include "commands/event_sink.h"
#include "commands/serial_work.h"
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

#include <memory>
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
    std::vector<std::string> program_args{};  // the command line the process was started with
    // Where the commands' events leave for the pages.
    EventSink events{shell};
    // Requests held while a capture runs (main thread only; see shell.h).
    std::shared_ptr<CaptureQueue> captures = std::make_shared<CaptureQueue>();
    // The history commands and the captures' rows, in order, off the main thread; none: they run
    // where they are called.
    std::shared_ptr<SerialWork> history_work{};
    // The program's own context, which lives as long as it: the one a worker's copy stands in for.
    AppContext* owner = nullptr;
};

}  // namespace qelvory
