#pragma once
// What the back end sees of the webview shell: windows by label, events to the pages,
// the exit request and the worker pool. Only shell/<backend> knows the toolkit.
//
// Threads:
// - The main thread runs the event loop and is the only thread that touches X (GDK's connection
//   and the screen-capture connection alike), GTK, WebKit and the clipboard. It does nothing that
//   may wait on something slow: no database, protected store, network or notification service.
// - Workers (run_async) run the capture commands (finish_selection, finish_gif), so a pause or a
//   recording never stops windows from repainting; the history commands (get_history,
//   set_remote_url, clear_remote_url), one after another in the order the pages sent them; the
//   file check of the local-file scheme and the opener (file_allowed) and the file reads; the
//   page token store; and the update commands. Notifications go up from the notifier's own
//   thread. A worker reaches the display only through calls carried to the main thread
//   (commands/main_thread_ports.h); the Shell's own methods may be called from any thread and do the
//   same.
// - The main loop never waits on a worker: it posts work and goes on; answers come back by
//   post_main or a call's respond.
//
// Order while a capture runs (commands/capture_queue.h): one capture command at a time. From the
// moment finish_selection or finish_gif is called until the page has its answer, every request
// that would put a window over the screen being captured is held, in the order it came, and
// carried out once the answer has gone: the hotkey press, every tray menu entry and a left click
// on the tray icon, the page commands start_selection, start_gif_selection, open_editor and
// another finish_selection or finish_gif, and a later copy's start (which waits for it). Quit is
// one of the tray's entries, so a recording under way is saved before the program ends.
// Everything else goes on meanwhile: repainting, the clipboard, window events and the pages'
// other commands.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/builtin_config.h"
#include "core/result.h"
#include "media/image.h"

namespace qelvory {

// One page call. The payload is a JSON object (or null when the page passed nothing), or bytes.
struct CommandCall {
    std::string name;
    std::string window_label;
    std::variant<nlohmann::json, std::vector<uint8_t>> payload;
    // One-shot answer: the JSON text of the result, or the error text.
    std::function<void(Result<std::string>)> respond;
};

// A picture of the screen and, when known, the screen point its top-left pixel was taken from
// (physical pixels of the virtual screen): a shell whose display server still holds that area can
// copy it there instead of sending the pixels over.
struct ScreenPicture {
    std::shared_ptr<const RgbaImage> pixels;
    std::optional<std::pair<int32_t, int32_t>> origin;
    // The page shows it in the mode it loads in (the overlay's snap mode): a shell that knows how
    // the page looked then can show that over the picture too (its tip), as the page will.
    bool page_as_loaded = false;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Other } kind = Kind::Other;
    bool prevent_close = false;  // set by the handler to keep the window
};

class Shell {
public:
    virtual ~Shell() = default;
    virtual bool has_window(std::string_view label) const = 0;
    virtual Status show(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
    virtual Status set_focus(std::string_view label) = 0;
    // Creates the configured window of this label again after it was closed (an existing window is
    // no error). Events sent to it before its page has loaded wait until the page listens for them.
    virtual Status create_window(std::string_view label) = 0;
    // Paints `picture` over the window, under the same shade as the overlay page's, from now (or
    // its next showing) until its page has drawn the event sent next; a web view takes a while to
    // paint a new full-screen image. Shells that paint pages at once may ignore it.
    virtual void cover_until_drawn(std::string_view label, ScreenPicture picture) {
        (void)label, (void)picture;
    }
    // Delivers the event with its JSON payload text to every page.
    virtual Status emit(std::string_view event, std::string_view json_payload) = 0;
    virtual void request_exit(int code) = 0;
    // Runs a task on the worker pool; the task answers through post_main.
    virtual void run_async(std::function<void()> task) = 0;
    virtual void post_main(std::function<void()> fn) = 0;
};

struct ShellHandlers {
    std::function<void(std::string_view label, WindowEvent& event)> on_window_event;
    std::function<Status()> setup;
    std::function<bool(CommandCall call)> dispatch;
    // Whether the local-file scheme may serve this path, and the opener may open it: the files
    // the history lists. Called on a worker thread: it may wait on the history database.
    std::function<bool(const std::string& path)> file_allowed;
    // The pages' token store (bridge.tokens). Called on a worker thread: they may wait on the
    // protected store. An unknown name is an error.
    std::function<Result<std::string>(const std::string& name)> token_get;
    std::function<Status(const std::string& name, const std::string& value)> token_set;
};

// A shell that can be started: creates the configured windows when its loop is ready, then
// runs setup; a failed setup is fatal. run() returns the exit code.
class ShellHost : public Shell {
public:
    virtual int run(const BuiltinAppConfig& config, ShellHandlers handlers) = 0;
};

}  // namespace qelvory
