#pragma once
// The page bridge without the toolkit: parses a page's message, routes it by kind, checks the
// calling window and its page's origin, decodes the arguments and words every refusal. The
// toolkit shell implements BridgePort (the work only it can do) and hands each message to
// BridgeRouter::handle on the main thread.
//
// Messages are JSON text {kind, ...}: "invoke" {name, args}, "listen"/"unlisten" {name},
// "console" {level, text}, "pickFolder" {title}, "readFileBytes" {path},
// "openWithSystem" {path}, "openUrl" {url}. The answer is JSON text, or the error text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/builtin_config.h"
#include "core/result.h"
#include "shell/shell.h"

namespace qelvory {

// One-shot answer to the calling page: the answer's JSON text, or the error text.
using BridgeReply = std::function<void(Result<std::string>)>;

// What the router asks of the toolkit shell. Called on the main thread.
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
    virtual Result<std::vector<uint8_t>> read_file(const std::string& path) = 0;
    // Hands a file, or an address, to the desktop's default application; does not wait for it.
    virtual Status open_path(const std::string& path) = 0;
    virtual Status open_url(const std::string& url) = 0;
};

class BridgeRouter {
public:
    BridgeRouter(const BuiltinAppConfig& config, BridgePort& port, std::function<bool(CommandCall)> dispatch);

    // One message from the page of window `label`. Answers through `reply` exactly once, now or later.
    void handle(std::string_view label, std::string_view text, BridgeReply reply);

private:
    bool local_page(std::string_view label);

    const BuiltinAppConfig& config_;
    BridgePort& port_;
    std::function<bool(CommandCall)> dispatch_;
};

}  // namespace qelvory
