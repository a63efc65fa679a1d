#include "commands/dispatch.h"

#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <optional>

#include "commands/main_thread_ports.h"
#include "commands/capture.h"
#include "commands/editor.h"
#include "commands/gif.h"
#include "commands/history.h"
#include "commands/hotkey_autostart.h"
#include "commands/save_folders.h"
#include "commands/update.h"
#include "core/json_text.h"

namespace qelvory {
namespace {

using json = nlohmann::json;

enum class Command {
    start_selection, start_gif_selection, cancel_selection, finish_selection, finish_gif,
    get_history, set_remote_url, clear_remote_url, open_editor, close_editor, save_edited,
    set_autostart, is_autostart,
    get_snaps_dir, open_snaps_dir, set_hotkey_preset, check_update, install_update,
};

struct Name {
    const char* text;
    Command command;
};

// Grouped by length so a name of any other length fails after one test.
std::optional<Command> find_command(const std::string& name) {
    static constexpr Name len10[] = {{"finish_gif", Command::finish_gif}};
    static constexpr Name len11[] = {{"get_history", Command::get_history},
                                     {"open_editor", Command::open_editor},
                                     {"save_edited", Command::save_edited}};
    static constexpr Name len12[] = {{"is_autostart", Command::is_autostart},
                                     {"close_editor", Command::close_editor},
                                     {"check_update", Command::check_update}};
    static constexpr Name len13[] = {{"set_autostart", Command::set_autostart},
                                     {"get_snaps_dir", Command::get_snaps_dir}};
    static constexpr Name len14[] = {{"set_remote_url", Command::set_remote_url},
                                     {"open_snaps_dir", Command::open_snaps_dir},
                                     {"install_update", Command::install_update}};
    static constexpr Name len15[] = {{"start_selection", Command::start_selection}};
    static constexpr Name len16[] = {{"cancel_selection", Command::cancel_selection},
                                     {"finish_selection", Command::finish_selection},
                                     {"clear_remote_url", Command::clear_remote_url}};
    static constexpr Name len17[] = {{"set_hotkey_preset", Command::set_hotkey_preset}};
    static constexpr Name len19[] = {{"start_gif_selection", Command::start_gif_selection}};
    std::span<const Name> group;
    switch (name.size()) {
        case 10: group = len10; break;
        case 11: group = len11; break;
        case 12: group = len12; break;
        case 13: group = len13; break;
        case 14: group = len14; break;
        case 15: group = len15; break;
        case 16: group = len16; break;
        case 17: group = len17; break;
        case 19: group = len19; break;
        default: return std::nullopt;
    }
    for (const auto& n : group)
        if (std::memcmp(n.text, name.data(), name.size()) == 0) return n.command;
    return std::nullopt;
}

// Reads the page arguments of one call; the first failure names the key and the command.
class Args {
public:
    Args(const CommandCall& call) : call_(call) {}

    Result<int32_t> i32(const char* key) const { return ranged<int32_t>(key, "i32"); }
    Result<uint32_t> u32(const char* key) const { return ranged<uint32_t>(key, "u32"); }

    Result<std::optional<int64_t>> i64_or_null(const char* key) const {
        auto v = lookup(key);
        if (!v) return fail(v.error());
        if (!*v || (*v)->is_null()) return std::optional<int64_t>{};
        auto n = ranged<int64_t>(key, "i64");
        if (!n) return fail(n.error());
        return std::optional<int64_t>(*n);
    }

    Result<bool> boolean(const char* key) const {
        auto v = required(key);
        if (!v) return fail(v.error());
        if (!(*v)->is_boolean()) return fail(wrong_type(key, "a boolean", **v));
        return (*v)->get<bool>();
    }

    Result<std::string> text(const char* key) const {
        auto v = required(key);
        if (!v) return fail(v.error());
        if (!(*v)->is_string()) return fail(wrong_type(key, "a string", **v));
        return (*v)->get<std::string>();
    }

    Result<std::optional<std::string>> text_or_null(const char* key) const {
        auto v = lookup(key);
        if (!v) return fail(v.error());
        if (!*v || (*v)->is_null()) return std::optional<std::string>{};
        if (!(*v)->is_string()) return fail(wrong_type(key, "a string or null", **v));
        return std::optional<std::string>((*v)->get<std::string>());
    }

private:
    std::string prefix(const char* key) const {
        return fmt::format("invalid args `{}` for command `{}`: ", key, call_.name);
    }

    std::string wrong_type(const char* key, const char* expected, const json& got) const {
        // The excerpt keeps the text short and its writer shallow, whatever the page sent.
        return prefix(key) + fmt::format("expected {}, got {}", expected, json_excerpt(got));
    }

    // The value under the key, nothing when absent; bytes payloads carry no keys.
    Result<const json*> lookup(const char* key) const {
        if (std::holds_alternative<std::vector<uint8_t>>(call_.payload))
            return fail(prefix(key) + "expected a value but a bytes payload came");
        const json& obj = std::get<json>(call_.payload);
        if (!obj.is_object()) return static_cast<const json*>(nullptr);
        auto it = obj.find(key);
        return it == obj.end() ? nullptr : &*it;
    }

    Result<const json*> required(const char* key) const {
        auto v = lookup(key);
        if (!v) return fail(v.error());
        if (!*v) return fail(prefix(key) + fmt::format("command {} missing required key {}", call_.name, key));
        return *v;
    }

    template <class T>
    Result<T> ranged(const char* key, const char* kind) const {
        auto v = required(key);
        if (!v) return fail(v.error());
        const json& j = **v;
        const std::string expected = fmt::format("an integer of kind {}", kind);
        if (j.is_number_unsigned()) {
            const auto n = j.get<uint64_t>();
            if (n <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
        } else if (j.is_number_integer()) {
            const auto n = j.get<int64_t>();
            if (n >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                (n < 0 || static_cast<uint64_t>(n) <= static_cast<uint64_t>(std::numeric_limits<T>::max())))
                return static_cast<T>(n);
        }
        return fail(wrong_type(key, expected.c_str(), j));
    }

    const CommandCall& call_;
};

Result<SelectionRect> selection_rect(const Args& a) {
    SelectionRect r;
    auto x = a.i32("x");
    if (!x) return fail(x.error());
    auto y = a.i32("y");
    if (!y) return fail(y.error());
    auto w = a.u32("w");
    if (!w) return fail(w.error());
    auto h = a.u32("h");
    if (!h) return fail(h.error());
    auto dir = a.text_or_null("saveDir");
    if (!dir) return fail(dir.error());
    r.x = *x;
    r.y = *y;
    r.w = *w;
    r.h = *h;
    r.save_dir = *dir;
    return r;
}

Result<std::string> to_answer(const Status& s) {
    if (!s) return fail(s.error());
    return std::string("null");
}

template <class T, class F>
Result<std::string> then(const Result<T>& r, F&& encode) {
    if (!r) return fail(r.error());
    return encode(*r);
}

Result<std::string> run(AppContext& app, Command command, const Args& a) {
    switch (command) {
        case Command::start_selection: return to_answer(start_selection(app));
        case Command::start_gif_selection: return to_answer(start_gif_selection(app));
        case Command::cancel_selection: cancel_selection(app); return std::string("null");
        case Command::finish_selection:
        case Command::finish_gif: {
            auto rect = selection_rect(a);
            if (!rect) return fail(rect.error());
            auto record = command == Command::finish_gif ? finish_gif(app, *rect) : finish_selection(app, *rect);
            return then(record, snap_record_to_json);
        }
        case Command::get_history: {
            auto limit = a.i64_or_null("limit");
            if (!limit) return fail(limit.error());
            return then(get_history(app, *limit), [](const std::vector<SnapRecord>& rows) {
                std::string out = "[";
                for (size_t i = 0; i < rows.size(); ++i) {
                    if (i) out += ",";
                    out += snap_record_to_json(rows[i]);
                }
                return out + "]";
            });
        }
        case Command::set_remote_url: {
            auto path = a.text("path");
            if (!path) return fail(path.error());
            auto url = a.text("url");
            if (!url) return fail(url.error());
            auto token = a.text_or_null("deleteToken");
            if (!token) return fail(token.error());
            return to_answer(set_remote_url(app, *path, *url, *token));
        }
        case Command::clear_remote_url: {
            auto path = a.text("path");
            if (!path) return fail(path.error());
            return to_answer(clear_remote_url(app, *path));
        }
        case Command::open_editor: {
            auto path = a.text("path");
            if (!path) return fail(path.error());
            return to_answer(open_editor(app, *path));
        }
        case Command::close_editor: close_editor(app); return std::string("null");
        case Command::save_edited: {
            auto path = a.text("path");
            if (!path) return fail(path.error());
            auto data_url = a.text("dataUrl");
            if (!data_url) return fail(data_url.error());
            return to_answer(save_edited(app, *path, *data_url));
        }
        case Command::set_autostart: {
            auto enable = a.boolean("enable");
            if (!enable) return fail(enable.error());
            return to_answer(set_autostart(app, *enable));
        }
        case Command::is_autostart:
            return then(is_autostart(app), [](bool on) { return std::string(on ? "true" : "false"); });
        case Command::get_snaps_dir: return then(get_snaps_dir(app), json_string);
        case Command::open_snaps_dir: {
            auto dir = a.text_or_null("dir");
            if (!dir) return fail(dir.error());
            return to_answer(open_snaps_dir(app, *dir));
        }
        case Command::set_hotkey_preset: {
            auto preset = a.text("preset");
            if (!preset) return fail(preset.error());
            return to_answer(set_hotkey_preset(app, *preset));
        }
        case Command::check_update:
        case Command::install_update: break;  // asynchronous: handed off in dispatch_command
    }
    return fail("unreachable");
}

}  // namespace

namespace {

// finish_selection and finish_gif: one at a time, on a worker; what was held meanwhile is
// carried out once the page has the answer.
void run_capture(AppContext& app, Command command, CommandCall call) {
    app.captures->begin_capture();
    auto respond = std::move(call.respond);
    auto captures = app.captures;
    Shell& shell = app.shell;
    run_off_main_loop(
        app, [command, call = std::move(call)](AppContext& worker) { return run(worker, command, Args(call)); },
        [&shell, captures, respond = std::move(respond)](Result<std::string> answer) {
            shell.post_main([captures, respond, answer = std::move(answer)] {
                respond(answer);
                captures->end_capture();
            });
        });
}

void answer_now(AppContext& app, Command command, const CommandCall& call) {
    call.respond(run(app, command, Args(call)));
}

}  // namespace

bool dispatch_command(AppContext& app, CommandCall call) {
    auto command = find_command(call.name);
    if (!command) return false;
    switch (*command) {
        // A capture waits and records for seconds; the main loop must keep painting meanwhile.
        case Command::finish_selection:
        case Command::finish_gif:
            app.captures->run_or_hold([&app, command = *command, call = std::move(call)] {
                run_capture(app, command, call);
            });
            return true;
        // These put a window over the screen: never over one being captured.
        case Command::start_selection:
        case Command::start_gif_selection:
        case Command::open_editor:
            app.captures->run_or_hold([&app, command = *command, call = std::move(call)] {
                answer_now(app, command, call);
            });
            return true;
        // The history database and the protected store may wait for seconds (a lock held by
        // another program, a keyring that does not answer): off the main loop, in the order sent.
        case Command::get_history:
        case Command::set_remote_url:
        case Command::clear_remote_url:
            if (app.history_work) {
                app.history_work->post([&app, command = *command, call = std::move(call)] {
                    answer_now(app, command, call);
                });
                return true;
            }
            break;
        // The update commands wait on the network: they run on the worker pool and answer from there.
        case Command::check_update: check_update(app, std::move(call.respond)); return true;
        case Command::install_update: install_update(app, std::move(call.respond)); return true;
        default: break;
    }
    answer_now(app, *command, call);
    return true;
}

}  // namespace qelvory
