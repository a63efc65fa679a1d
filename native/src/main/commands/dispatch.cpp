#include "commands/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>

#include "commands/capture.h"
#include "commands/editor.h"
#include "commands/gif.h"
#include "commands/history.h"
#include "commands/hotkey_autostart.h"
#include "commands/main_thread_ports.h"
#include "commands/save_folders.h"
#include "commands/update.h"
#include "core/json_text.h"

namespace qelvory {
namespace {

using json = nlohmann::json;
using Responder = std::function<void(Result<std::string>)>;

// Reads the page arguments of one call; the first failure names the key and the command.
class ArgReader {
public:
    explicit ArgReader(const CommandCall& call) : call_(call) {}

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

// The argument kinds, each read under its key. Key: a key as a template argument.
template <size_t N>
struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <Key K>
struct I64OrNull {
    using Value = std::optional<int64_t>;
    static Result<Value> read(const ArgReader& a) { return a.i64_or_null(K.text); }
};
template <Key K>
struct Bool {
    using Value = bool;
    static Result<Value> read(const ArgReader& a) { return a.boolean(K.text); }
};
template <Key K>
struct Text {
    using Value = std::string;
    static Result<Value> read(const ArgReader& a) { return a.text(K.text); }
};
template <Key K>
struct TextOrNull {
    using Value = std::optional<std::string>;
    static Result<Value> read(const ArgReader& a) { return a.text_or_null(K.text); }
};
// x i32, y i32, w u32, h u32, saveDir text or null.
struct Selection {
    using Value = SelectionRect;
    static Result<Value> read(const ArgReader& a) {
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
};

// A command's page arguments, decoded in their order; the first that fails stops the decoding.
template <class... Kinds>
struct Takes {
    using Values = std::tuple<typename Kinds::Value...>;
    static Result<Values> read(const ArgReader& a) { return read_from<Kinds...>(a); }

private:
    template <class... Rest>
    static Result<std::tuple<typename Rest::Value...>> read_from(const ArgReader& a) {
        if constexpr (sizeof...(Rest) == 0) {
            (void)a;
            return std::tuple<>{};
        } else {
            return read_first<Rest...>(a);
        }
    }
    template <class First, class... Rest>
    static Result<std::tuple<typename First::Value, typename Rest::Value...>> read_first(const ArgReader& a) {
        auto first = First::read(a);
        if (!first) return fail(first.error());
        auto rest = read_from<Rest...>(a);
        if (!rest) return fail(rest.error());
        return std::tuple_cat(std::make_tuple(std::move(*first)), std::move(*rest));
    }
};

// What a command gives back: the JSON text of its result or its error text; none for a call the
// program ends under (an update whose installer has started).
using Reply = std::optional<Result<std::string>>;

// The answers, each the JSON form of a body's result.
Result<std::string> as_null(const Status& s) {
    if (!s) return fail(s.error());
    return std::string("null");
}

Result<std::string> as_bool(const Result<bool>& r) {
    if (!r) return fail(r.error());
    return std::string(*r ? "true" : "false");
}

Result<std::string> as_string(const Result<std::string>& r) {
    if (!r) return fail(r.error());
    return json_string(*r);
}

Result<std::string> as_snap(const Result<SnapRecord>& r) {
    if (!r) return fail(r.error());
    return snap_record_to_json(*r);
}

Result<std::string> as_snaps(const Result<std::vector<SnapRecord>>& r) {
    if (!r) return fail(r.error());
    std::string out = "[";
    for (size_t i = 0; i < r->size(); ++i) {
        if (i) out += ",";
        out += snap_record_to_json((*r)[i]);
    }
    return out + "]";
}

// The newer version, or null when there is none.
Result<std::string> as_version(const Result<std::optional<std::string>>& r) {
    if (!r) return fail(r.error());
    return *r ? json_string(**r) : std::string("null");
}

// Null when no newer release is offered. Once the installer has started the call stays open: an
// answer would show the page a wrong outcome, and the call dropped a failure, in the moment
// before its window goes.
Reply as_installer_started(const Result<bool>& started) {
    if (!started) return fail(started.error());
    if (*started) return std::nullopt;
    return std::string("null");
}

// A body that cannot fail gives success.
template <auto Body, class... Values>
auto call_body(AppContext& app, Values&... values) {
    if constexpr (std::is_void_v<std::invoke_result_t<decltype(Body), AppContext&, Values&...>>) {
        Body(app, values...);
        return Status{};
    } else {
        return Body(app, values...);
    }
}

// Decodes the arguments, runs the body with them and gives its answer.
template <class Decode, auto Body, auto Answer>
Reply run(AppContext& app, const ArgReader& args) {
    auto values = Decode::read(args);
    if (!values) return fail(values.error());
    return Answer(std::apply([&app](auto&... v) { return call_body<Body>(app, v...); }, *values));
}

// Where a command runs.
enum class RunsOn {
    // The main loop, at once.
    main,
    // The main loop, once no capture runs: it puts a window over the screen.
    main_after_capture,
    // A worker, one capture at a time, with the display calls carried to the main loop: a capture
    // waits and records for seconds, and the main loop must keep painting meanwhile.
    capture,
    // Off the main loop, in the order sent, behind the captures' rows: the history database and
    // the protected store may wait for seconds (a lock held by another program, a keyring that
    // does not answer). Where the context has no history queue, as main.
    history,
    // The worker pool: it waits on the network. It answers through the main loop.
    network,
};

struct CommandRow {
    std::string_view name;
    RunsOn runs_on;
    Reply (*run)(AppContext&, const ArgReader&);
};

// Adding a command: one row here, and its body.
constexpr CommandRow COMMANDS[] = {
    {"start_selection", RunsOn::main_after_capture, run<Takes<>, start_selection, as_null>},
    {"start_gif_selection", RunsOn::main_after_capture, run<Takes<>, start_gif_selection, as_null>},
    {"cancel_selection", RunsOn::main, run<Takes<>, cancel_selection, as_null>},
    {"finish_selection", RunsOn::capture, run<Takes<Selection>, finish_selection, as_snap>},
    {"finish_gif", RunsOn::capture, run<Takes<Selection>, finish_gif, as_snap>},
    {"get_history", RunsOn::history, run<Takes<I64OrNull<"limit">>, get_history, as_snaps>},
    {"set_remote_url", RunsOn::history,
     run<Takes<Text<"path">, Text<"url">, TextOrNull<"deleteToken">>, set_remote_url, as_null>},
    {"clear_remote_url", RunsOn::history, run<Takes<Text<"path">>, clear_remote_url, as_null>},
    {"open_editor", RunsOn::main_after_capture, run<Takes<Text<"path">>, open_editor, as_null>},
    {"close_editor", RunsOn::main, run<Takes<>, close_editor, as_null>},
    {"save_edited", RunsOn::main, run<Takes<Text<"path">, Text<"dataUrl">>, save_edited, as_null>},
    {"set_autostart", RunsOn::main, run<Takes<Bool<"enable">>, set_autostart, as_null>},
    {"is_autostart", RunsOn::main, run<Takes<>, is_autostart, as_bool>},
    {"get_snaps_dir", RunsOn::main, run<Takes<>, get_snaps_dir, as_string>},
    {"open_snaps_dir", RunsOn::main, run<Takes<TextOrNull<"dir">>, open_snaps_dir, as_null>},
    {"set_hotkey_preset", RunsOn::main, run<Takes<Text<"preset">>, set_hotkey_preset, as_null>},
    {"check_update", RunsOn::network, run<Takes<>, run_check_update, as_version>},
    {"install_update", RunsOn::network, run<Takes<>, install_update, as_installer_started>},
};

// The names grouped by length, so that a name is matched exactly with a length test and at most
// a few fixed-size comparisons: no hashing, no allocation.
constexpr size_t LONGEST_NAME = [] {
    size_t longest = 0;
    for (const auto& row : COMMANDS) longest = std::max(longest, row.name.size());
    return longest;
}();
constexpr size_t MAX_NAMES_OF_ONE_LENGTH = 3;

struct LengthGroups {
    std::array<std::array<uint8_t, MAX_NAMES_OF_ONE_LENGTH>, LONGEST_NAME + 1> rows{};
    std::array<uint8_t, LONGEST_NAME + 1> count{};
};

constexpr LengthGroups BY_LENGTH = [] {
    LengthGroups groups;
    for (size_t i = 0; i < std::size(COMMANDS); ++i) {
        const size_t length = COMMANDS[i].name.size();
        for (uint8_t k = 0; k < groups.count[length]; ++k)
            if (COMMANDS[groups.rows[length][k]].name == COMMANDS[i].name) throw "two rows of one name";
        if (groups.count[length] == MAX_NAMES_OF_ONE_LENGTH) throw "too many names of one length";
        groups.rows[length][groups.count[length]++] = static_cast<uint8_t>(i);
    }
    return groups;
}();

const CommandRow* find_command(const std::string& name) {
    if (name.size() > LONGEST_NAME) return nullptr;
    const auto& group = BY_LENGTH.rows[name.size()];
    for (uint8_t k = 0; k < BY_LENGTH.count[name.size()]; ++k) {
        const CommandRow& row = COMMANDS[group[k]];
        if (std::memcmp(row.name.data(), name.data(), name.size()) == 0) return &row;
    }
    return nullptr;
}

void answer(Responder respond, Reply reply) {
    if (reply)
        respond(std::move(*reply));
    else
        new Responder(std::move(respond));  // the program ends under it (as_installer_started)
}

void answer_now(AppContext& app, const CommandRow& row, CommandCall& call) {
    answer(std::move(call.respond), row.run(app, ArgReader(call)));
}

// One at a time, on a worker; what was held meanwhile is carried out once the page has the answer.
void run_capture(AppContext& app, const CommandRow& row, CommandCall call) {
    app.captures->begin_capture();
    auto respond = std::move(call.respond);
    auto captures = app.captures;
    Shell& shell = app.shell;
    run_off_main_loop(
        app,
        [&row, call = std::move(call)](AppContext& worker) {
            // A capture always has an answer: it never ends the program.
            return row.run(worker, ArgReader(call)).value_or(fail("the command stopped without an answer"));
        },
        [&shell, captures, respond = std::move(respond)](Result<std::string> answer) {
            shell.post_main([captures, respond, answer = std::move(answer)] {
                respond(answer);
                captures->end_capture();
            });
        });
}

void run_on_network(AppContext& app, const CommandRow& row, CommandCall call) {
    app.shell.run_async([&app, &row, call = std::move(call)]() mutable {
        Reply reply = row.run(app, ArgReader(call));
        if (!reply) return answer(std::move(call.respond), std::move(reply));
        // The page's reply lives on the main thread.
        app.shell.post_main([respond = std::move(call.respond), result = std::move(*reply)]() mutable {
            respond(std::move(result));
        });
    });
}

}  // namespace

bool dispatch_command(AppContext& app, CommandCall call) {
    const CommandRow* found = find_command(call.name);
    if (!found) return false;
    const CommandRow& row = *found;
    switch (row.runs_on) {
        case RunsOn::main: answer_now(app, row, call); break;
        case RunsOn::main_after_capture:
            app.captures->run_or_hold([&app, &row, call = std::move(call)]() mutable { answer_now(app, row, call); });
            break;
        case RunsOn::capture:
            app.captures->run_or_hold(
                [&app, &row, call = std::move(call)]() mutable { run_capture(app, row, std::move(call)); });
            break;
        case RunsOn::history:
            if (app.history_work)
                app.history_work->post([&app, &row, call = std::move(call)]() mutable { answer_now(app, row, call); });
            else
                answer_now(app, row, call);
            break;
        case RunsOn::network: run_on_network(app, row, std::move(call)); break;
    }
    return true;
}

}  // namespace qelvory
