/*
 * Routes the JSON messages a page posts over the bridge to the program's handlers and to the
 * port's shell services, answering each one through its reply callback. handle reads the message
 * with a depth bound and echoes console lines without any check. It sends invoke to
 * handlers_.dispatch after the permission check, and maps every other kind through service_of to a
 * service that granted must allow for the page's label. File reads go through file_scope_, built
 * from the fs group scope and widened by each folder the user picks. Token and folder requests
 * answer later, from callbacks handed to the port.
 */
#include "shell/bridge_router.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "config/permissions.h"
#include "core/file_read.h"
#include "core/json_text.h"
#include "media/base64.h"
#include "shell/shell_rules.h"

namespace qelvory {

namespace {

constexpr std::string_view MALFORMED = "malformed bridge message";
constexpr std::string_view DEFAULT_PICKER_TITLE = "Select a folder";

std::string not_allowed(std::string_view service) { return "Command " + std::string(service) + " not allowed by ACL"; }
std::string not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

std::string invalid_text_arg(std::string_view key, std::string_view kind) {
    return invalid_arg(key, kind, "expected a string");
}

std::string too_deep_text() { return "nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels"; }

// The shell service behind each kind of page message.
std::optional<std::string_view> service_of(std::string_view kind) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"listen", SERVICE_EVENT_LISTEN},
        {"unlisten", SERVICE_EVENT_UNLISTEN},
        {"pickFolder", SERVICE_DIALOG_OPEN},
        {"readFileBytes", SERVICE_FS_READ_FILE},
        {"openWithSystem", SERVICE_OPENER_OPEN_PATH},
        {"openUrl", SERVICE_OPENER_OPEN_URL},
        {"tokenGet", SERVICE_TOKENS_GET},
        {"tokenSet", SERVICE_TOKENS_SET},
    };
    // A linear search: an unknown kind gives nothing, and handle refuses it.
    for (const auto& [k, service] : table)
        if (k == kind) return service;
    return std::nullopt;
}

std::optional<std::string> text_member(const nlohmann::json& msg, const char* key) {
    auto it = msg.find(key);
    // A missing member and one of another JSON type look the same to callers: a numeric title, for
    // example, falls back to the default title.
    if (it == msg.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

BridgeRouter::BridgeRouter(const BuiltinAppConfig& config, const ShellHandlers& handlers, BridgePort& port,
                           const BaseFolders& bases)
    : config_(config),
      handlers_(handlers),
      port_(port),
      file_scope_(group_scope(GROUP_FS) ? *group_scope(GROUP_FS) : ServiceScope{}, bases) {}

const ServiceScope* BridgeRouter::group_scope(std::string_view group) const {
    auto it = config_.permissions.group_scopes.find(std::string(group));
    return it == config_.permissions.group_scopes.end() ? nullptr : &it->second;
}

bool BridgeRouter::local_page(std::string_view label) {
    const auto uri = port_.page_uri(label);
    return uri && shell_rules::is_local_origin(*uri);
}

bool BridgeRouter::granted(std::string_view service, std::string_view label, bool local) const {
    const PagePermissions& p = config_.permissions;
    // A denial wins over any grant for the same service.
    if (std::find(p.denied_services.begin(), p.denied_services.end(), service) != p.denied_services.end()) return false;
    auto it = p.services.find(std::string(service));
    if (it == p.services.end()) return false;
    auto names = [&](const std::vector<std::string>& patterns) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& pattern) { return wildcard_match(pattern, label); });
    };
    // Grants hold local pages only (the generator refuses any other origin). Each window has
    // one web view, labelled as the window.
    return std::any_of(it->second.begin(), it->second.end(), [&](const ServiceGrant& g) {
        // Example: for label main, a grant with windows {"ma*"} and no webviews admits a local
        // page; a page that is not local is never admitted, whatever the patterns say.
        return g.local_origin && local && names(g.windows) && (g.webviews.empty() || names(g.webviews));
    });
}

void BridgeRouter::handle(std::string_view label, std::string_view text, BridgeReply reply) {
    // Any script in a page can post here, not only bridge.invoke: the depth is bounded on reading.
    const BoundedJson read = parse_json_bounded(text);
    const nlohmann::json& msg = read.value;
    // Unparsable text, or JSON that is not an object, gets the same malformed answer as a missing
    // kind.
    if (msg.is_discarded() || !msg.is_object()) return reply(fail(std::string(MALFORMED)));
    const auto kind = text_member(msg, "kind");
    if (!kind) return reply(fail(std::string(MALFORMED)));
    if (read.cut_at) {
        const std::vector<std::string>& at = *read.cut_at;
        const auto name = text_member(msg, "name");
        const auto args = msg.find("args");
        // Too deep inside one argument: refused as that argument, naming it and the command.
        if (*kind == "invoke" && name && at.size() >= 2 && at[0] == "args" && args != msg.end() &&
            args->is_object() && args->contains(at[1]))
            return reply(fail(invalid_arg(at[1], *name, too_deep_text())));
        return reply(fail(std::string(MALFORMED) + ": " + too_deep_text()));
    }

    if (*kind == "console") {
        // The diagnostic echo, injected only on request: no service.
        const std::string level = text_member(msg, "level").value_or("log");
        // A missing level reads as log, and a missing text as empty.
        port_.print_console(std::string(label) + " console." + level + ": " + text_member(msg, "text").value_or("") +
                            "\n");
        return reply(std::string("null"));
    }

    const bool local = local_page(label);
    if (*kind == "invoke") {
        const auto name = text_member(msg, "name");
        if (!name) return reply(fail(std::string(MALFORMED)));
        // The program's own commands need no grant from a local page, unless the table says so.
        const bool unchecked = local && !config_.permissions.check_program_commands;
        if (!unchecked && !granted(*name, label, local)) return reply(fail(not_allowed(*name)));
        if (!handlers_.dispatch) return reply(fail(not_found(*name)));
        auto args = msg.find("args");
        // A missing args member is passed as JSON null; the call carries reply, so a handler that
        // returns true answers through it, now or later.
        CommandCall call{*name, std::string(label), args == msg.end() ? nlohmann::json(nullptr) : *args, reply};
        bool handled = false;
        try {
            handled = handlers_.dispatch(std::move(call));
        } catch (const std::exception& e) {
            return reply(fail(e.what()));
        }
        // A false return means no handler took the name, so the router answers for it.
        if (!handled) reply(fail(not_found(*name)));
        return;
    }

    const auto service = service_of(*kind);
    if (!service) return reply(fail("unknown bridge request " + *kind));
    if (!granted(*service, label, local)) return reply(fail(not_allowed(*service)));

    if (*kind == "listen" || *kind == "unlisten") {
        // A name no event can carry needs no place in the set.
        const auto name = text_member(msg, "name");
        if (name && shell_rules::is_valid_event_name(*name)) {
            if (*kind == "listen")
                port_.listen(label, *name);
            else
                port_.unlisten(label, *name);
        }
        // The answer is null either way, so a page cannot tell an ignored name from a registered
        // one.
        return reply(std::string("null"));
    }
    if (*kind == "pickFolder") {
        const std::string title = text_member(msg, "title").value_or(std::string(DEFAULT_PICKER_TITLE));
        // The callback uses this, so the router must outlive the dialog; a cancelled dialog
        // answers null and widens nothing.
        port_.pick_folder(label, title, [this, reply](std::optional<std::string> folder) {
            if (!folder) return reply(std::string("null"));
            // The picked folder joins the file scope before the page learns its path, so a later
            // readFileBytes under that folder passes check.
            file_scope_.allow_picked_folder(*folder);
            reply(json_string(*folder));
        });
        return;
    }
    if (*kind == "readFileBytes") {
        const auto path = text_member(msg, "path");
        if (!path) return reply(fail(invalid_text_arg("path", *kind)));
        // check resolves the path against the scope and base folders, and gives its own error for
        // a path outside them.
        auto resolved = file_scope_.check(*path);
        if (!resolved) return reply(fail(resolved.error()));
        // Read as resolved, never through a link: what was checked is what is read.
        auto bytes = read_regular_file_nofollow(*resolved);
        if (!bytes) return reply(fail(bytes.error()));
        // The bytes travel to the page as a base64 JSON string.
        return reply(json_string(base64_encode(*bytes)));
    }
    if (*kind == "openWithSystem" || *kind == "openUrl") {
        const bool is_path = *kind == "openWithSystem";
        const char* key = is_path ? "path" : "url";
        const auto target = text_member(msg, key);
        if (!target) return reply(fail(invalid_text_arg(key, *kind)));
        // The scopes admit the default application only: a named program is refused.
        const auto with = text_member(msg, "with");
        // The suffix only names the requested program in the refusal text.
        const std::string suffix = with ? " with " + *with : "";
        if (is_path) {
            // Paths have no scope here: with no file_allowed handler, every path is refused.
            const bool admitted = !with && handlers_.file_allowed && handlers_.file_allowed(*target);
            if (!admitted) return reply(fail("Not allowed to open path " + *target + suffix));
        } else {
            const ServiceScope* scope = group_scope(GROUP_OPENER);
            // URLs need the opener group's scope; when that scope is absent, every URL is refused.
            if (with || !scope || !url_in_scope(*scope, *target))
                return reply(fail("Not allowed to open url " + *target + suffix));
        }
        const Status opened = is_path ? port_.open_path(*target) : port_.open_url(*target);
        if (!opened) return reply(fail(opened.error()));
        return reply(std::string("null"));
    }
    if (*kind == "tokenGet" || *kind == "tokenSet") {
        const bool is_set = *kind == "tokenSet";
        const auto name = text_member(msg, "name");
        if (!name) return reply(fail(invalid_text_arg("name", *kind)));
        const auto value = text_member(msg, "value");
        if (is_set && !value) return reply(fail(invalid_text_arg("value", *kind)));
        if (!(is_set ? bool(handlers_.token_set) : bool(handlers_.token_get)))
            return reply(fail("the token store is not available"));
        // The protected store may take its time (a keyring prompt): never on the main loop.
        const ShellHandlers& handlers = handlers_;
        // name and value are copied into the task, but handlers_ is taken by reference, so the
        // router must outlive the task; for tokenGet, value is not used.
        port_.run_async([&handlers, is_set, name = *name, value = value.value_or(""), reply] {
            if (is_set) {
                const Status stored = handlers.token_set(name, value);
                // A stored token answers null; a token that was read answers as a JSON string.
                return reply(stored ? Result<std::string>(std::string("null")) : fail(stored.error()));
            }
            const Result<std::string> got = handlers.token_get(name);
            reply(got ? Result<std::string>(json_string(*got)) : fail(got.error()));
        });
        return;
    }
    // Reached by a kind that service_of knows but that no branch above handles.
    reply(fail("unknown bridge request " + *kind));
}

}  // namespace qelvory
