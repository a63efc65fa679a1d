#pragma once
// The page bridge without the toolkit: parses a page's message, routes it by kind, checks the
// calling window and its page's origin, decodes the arguments and words every refusal. The
// toolkit shell implements BridgePort (the work only it can do) and hands each message to
// BridgeRouter::handle on the main thread.
//
// Messages are JSON text {kind, ...}: "invoke" {name, args}, "listen"/"unlisten" {name},
// "console" {level, text}, "pickFolder" {title}, "readFileBytes" {path},
// "openWithSystem" {path}, "openUrl" {url}, "tokenGet" {name}, "tokenSet" {name, value}.
// The answer is JSON text, or the error text. Every page service is allowed or refused by
// PagePermissions alone: its grants (window, origin) and its group's scope.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/builtin_config.h"
#include "core/result.h"
#include "shell/scope.h"
#include "shell/shell.h"

namespace qelvory {

// One-shot answer to the calling page: the answer's JSON text, or the error text.
using BridgeReply = std::function<void(Result<std::string>)>;

// What the router asks of the toolkit shell. Called on the main thread (run_async and post_main
// from any thread).
class BridgePort {
public:
    virtual ~BridgePort() = default;
    // The address of the page that the window shows now; nothing when there is no such window.
    virtual std::optional<std::string> page_uri(std::string_view label) = 0;
    // The events the window's current page listens for.
    virtual void listen(std::string_view label, const std::string& event) = 0;
    virtual void unlisten(std::string_view label, const std::string& event) = 0;
    // One line of a page's console, for the diagnostic echo.
    virtual void print_console(std::string_view line) = 0;
    // Shows the folder picker over the window; `done` gets the folder, or nothing when the user
    // cancelled. Returns at once.
    virtual void pick_folder(std::string_view label, const std::string& title,
                             std::function<void(std::optional<std::string>)> done) = 0;
    // Hands a file, or an address, to the desktop's default application; does not wait for it.
    virtual Status open_path(const std::string& path) = 0;
    virtual Status open_url(const std::string& url) = 0;
    // Runs a task on the worker pool (the task may answer a page: replies are safe from any thread).
    virtual void run_async(std::function<void()> task) = 0;
    // Runs a task on the main thread later; callable from any thread.
    virtual void post_main(std::function<void()> task) = 0;
};

class BridgeRouter {
public:
    // `config` and `handlers` must outlive the router. `bases` gives the scope's base folders.
    BridgeRouter(const BuiltinAppConfig& config, const ShellHandlers& handlers, BridgePort& port,
                 const BaseFolders& bases);

    // One message from the page of window `label`. Answers through `reply` exactly once, now or later.
    void handle(std::string_view label, std::string_view text, BridgeReply reply);

private:
    bool local_page(std::string_view label);
    // Whether a grant of `service` names the window and the origin of its page.
    bool granted(std::string_view service, std::string_view label, bool local) const;
    const ServiceScope* group_scope(std::string_view group) const;

    const BuiltinAppConfig& config_;
    const ShellHandlers& handlers_;
    BridgePort& port_;
    FileScope file_scope_;
};

}  // namespace qelvory
