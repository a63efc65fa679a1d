#include "shell/bridge_router.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "config/permissions.h"
#include "core/json_text.h"
#include "media/base64.h"
#include "shell/shell_rules.h"

namespace qelvory {

namespace {

constexpr std::string_view MALFORMED = "malformed bridge message";
constexpr std::string_view DEFAULT_PICKER_TITLE = "Select a folder";

std::string not_allowed(std::string_view service) { return "Command " + std::string(service) + " not allowed by ACL"; }
std::string not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::optional<std::string> text_member(const nlohmann::json& msg, const char* key) {
    auto it = msg.find(key);
    if (it == msg.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

BridgeRouter::BridgeRouter(const BuiltinAppConfig& config, BridgePort& port, std::function<bool(CommandCall)> dispatch)
    : config_(config), port_(port), dispatch_(std::move(dispatch)) {}

bool BridgeRouter::local_page(std::string_view label) {
    const auto uri = port_.page_uri(label);
    return uri && shell_rules::is_local_origin(*uri);
}

void BridgeRouter::handle(std::string_view label, std::string_view text, BridgeReply reply) {
    const nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return reply(fail(std::string(MALFORMED)));
    const auto kind = text_member(msg, "kind");
    if (!kind) return reply(fail(std::string(MALFORMED)));

    if (*kind == "invoke") {
        const auto name = text_member(msg, "name");
        if (!name) return reply(fail(std::string(MALFORMED)));
        // The program's commands are for the embedded pages only.
        if (!local_page(label)) return reply(fail(not_allowed(*name)));
        if (!dispatch_) return reply(fail(not_found(*name)));
        auto args = msg.find("args");
        CommandCall call{*name, std::string(label), args == msg.end() ? nlohmann::json(nullptr) : *args, reply};
        bool handled = false;
        try {
            handled = dispatch_(std::move(call));
        } catch (const std::exception& e) {
            return reply(fail(e.what()));
        }
        if (!handled) reply(fail(not_found(*name)));
        return;
    }
    if (*kind == "console") {
        const std::string level = text_member(msg, "level").value_or("log");
        port_.print_console(std::string(label) + " console." + level + ": " + text_member(msg, "text").value_or("") +
                            "\n");
        return reply(std::string("null"));
    }
    if (*kind == "listen" || *kind == "unlisten") {
        // A name no event can carry needs no place in the set.
        const auto name = text_member(msg, "name");
        if (name && shell_rules::is_valid_event_name(*name) && port_.page_uri(label)) {
            if (*kind == "listen")
                port_.listen(label, *name);
            else
                port_.unlisten(label, *name);
        }
        return reply(std::string("null"));
    }

    // The page services: only the configured windows showing the embedded pages may use them.
    const bool configured = std::any_of(config_.windows.begin(), config_.windows.end(),
                                        [&](const WindowSpec& w) { return w.label == label; });
    const bool local = configured && local_page(label);

    if (*kind == "pickFolder") {
        if (!local) return reply(fail(not_allowed(SERVICE_DIALOG_OPEN)));
        const std::string title = text_member(msg, "title").value_or(std::string(DEFAULT_PICKER_TITLE));
        port_.pick_folder(label, title, [reply](std::optional<std::string> folder) {
            reply(folder ? json_string(*folder) : std::string("null"));
        });
        return;
    }
    if (*kind == "readFileBytes") {
        if (!local) return reply(fail(not_allowed(SERVICE_FS_READ_FILE)));
        const auto path = text_member(msg, "path");
        if (!path) return reply(fail("invalid args `path` for command `readFileBytes`: expected a string"));
        auto bytes = port_.read_file(*path);
        if (!bytes) return reply(fail(bytes.error()));
        return reply(json_string(base64_encode(*bytes)));
    }
    if (*kind == "openWithSystem" || *kind == "openUrl") {
        const bool is_path = *kind == "openWithSystem";
        if (!local) return reply(fail(not_allowed(is_path ? SERVICE_OPENER_OPEN_PATH : SERVICE_OPENER_OPEN_URL)));
        const auto target = text_member(msg, is_path ? "path" : "url");
        if (!target) return reply(fail("invalid args for command `" + *kind + "`: expected a string"));
        if (!is_path && !shell_rules::is_openable_url(*target)) return reply(fail("Not allowed to open url " + *target));
        const Status opened = is_path ? port_.open_path(*target) : port_.open_url(*target);
        if (!opened) return reply(fail(opened.error()));
        return reply(std::string("null"));
    }
    reply(fail("unknown bridge request " + *kind));
}

}  // namespace qelvory
