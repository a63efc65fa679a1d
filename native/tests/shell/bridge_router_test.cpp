/*
 * Tests BridgeRouter, which takes each raw text message that a labelled window posts and parses it
 * as JSON with a bounded depth. It then checks the window's page address and the permission table,
 * and either dispatches a program command through ShellHandlers or runs a page service through
 * BridgePort. FakePort stands in for the toolkit. It records listens, console lines, opened paths
 * and URLs, and queues folder pickers and worker tasks so each test decides when they finish. The
 * fixture builds handlers and router from the built-in configuration, so a test that changes the
 * table or the handlers must rebuild the router with make_router. Refusals come back as error
 * texts through the answer callback.
 */
#include "shell/bridge_router.h"

#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/builtin_config.h"
#include "commands/dispatch.h"
#include "config/permissions.h"
#include "test_support.h"

namespace qelvory {
namespace {

// The toolkit side, recorded: which window shows which address, what was asked of it.
class FakePort : public BridgePort {
public:
    // Maps each window label to its page address. A label missing here makes page_uri return
    // nullopt, which the router treats as a window with no local page.
    std::map<std::string, std::string, std::less<>> uris = {
        {"main", "qelvory://app/index.html"},
        {"overlay", "qelvory://app/overlay.html"},
        {"editor", "qelvory://app/editor.html"},
    };
    // Event names per label. Erasing a name that was never listened to does nothing.
    std::map<std::string, std::set<std::string>, std::less<>> listened;
    std::vector<std::string> console, opened_paths, opened_urls;
    // Each pick_folder keeps its completion here. The test answers later by calling it with a path
    // or with nullopt.
    std::vector<std::function<void(std::optional<std::string>)>> pickers;
    std::vector<std::function<void()>> pool;  // tasks waiting for a worker

    std::optional<std::string> page_uri(std::string_view label) override {
        auto it = uris.find(label);
        if (it == uris.end()) return std::nullopt;
        return it->second;
    }
    void listen(std::string_view label, const std::string& event) override { listened[std::string(label)].insert(event); }
    void unlisten(std::string_view label, const std::string& event) override { listened[std::string(label)].erase(event); }
    void print_console(std::string_view line) override { console.emplace_back(line); }
    void pick_folder(std::string_view, const std::string&, std::function<void(std::optional<std::string>)> done) override {
        pickers.push_back(std::move(done));
    }
    Status open_path(const std::string& path) override {
        opened_paths.push_back(path);
        return {};
    }
    Status open_url(const std::string& url) override {
        opened_urls.push_back(url);
        return {};
    }
    // Tasks are queued instead of run, so any work the router sends to a worker stays pending
    // until run_pool.
    void run_async(std::function<void()> task) override { pool.push_back(std::move(task)); }
    // The main loop's later work: run as the pool's tasks post it.
    void post_main(std::function<void()> task) override { task(); }
    // The queue is moved out before running it, so tasks queued while these run wait for the next
    // run_pool call.
    void run_pool() {
        auto tasks = std::move(pool);
        pool.clear();
        for (auto& t : tasks) t();
    }
};

// The built-in configuration is built once per test binary. Each fixture copies it into table, so
// a test can edit its own copy.
const BuiltinAppConfig& config() {
    static const BuiltinAppConfig c = make_builtin_app_config(EmbeddedPages::builtin());
    return c;
}

// Serialises a string as a quoted, escaped JSON literal, so any path can be placed inside message
// text.
std::string json_of(const std::string& s) { return nlohmann::json(s).dump(); }

// A success becomes "answered <value>", so one string compare shows both whether the call failed
// and what it returned.
std::string err(const Result<std::string>& r) { return r ? "answered " + *r : r.error(); }

// count counts callback calls. value starts as a "no answer" failure, so a callback that never ran
// still shows up as an error.
struct Answer {
    int count = 0;
    Result<std::string> value = fail("no answer");
};

class BridgeRouterTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // canonical resolves the temp folder's links, so root and every path built from it are free of
    // links and relative steps.
    std::filesystem::path root = std::filesystem::canonical(tmp.path());
    std::filesystem::path pictures = root / "Pictures";
    BuiltinAppConfig table = config();
    FakePort port;
    std::vector<std::string> dispatched;
    bool handles = true;
    std::set<std::string> history;  // the paths the history lists
    std::map<std::string, std::string> tokens;
    std::optional<std::string> token_failure;
    ShellHandlers handlers = make_handlers();
    // Members initialise in declaration order. router comes last because make_router reads table,
    // handlers, port and the folders declared above it.
    std::unique_ptr<BridgeRouter> router = make_router();

    ShellHandlers make_handlers() {
        ShellHandlers h;
        // Records "label name" for every call. While handles is true it answers with the JSON
        // string "ran <name>"; returning false reports the command as unhandled.
        h.dispatch = [this](CommandCall call) {
            dispatched.push_back(call.window_label + " " + call.name);
            if (!handles) return false;
            call.respond(std::string("\"ran ") + call.name + "\"");
            return true;
        };
        // Only paths listed in history may be opened.
        h.file_allowed = [this](const std::string& path) { return history.count(path) > 0; };
        h.token_get = [this](const std::string& name) -> Result<std::string> {
            if (token_failure) return fail(*token_failure);
            // When token_failure is set, both token handlers fail with its text. Otherwise they
            // use the tokens map, where operator[] makes an unknown name read as an empty string.
            return tokens[name];
        };
        h.token_set = [this](const std::string& name, const std::string& value) -> Status {
            if (token_failure) return fail(*token_failure);
            tokens[name] = value;
            return {};
        };
        return h;
    }
    std::unique_ptr<BridgeRouter> make_router() {
        // $PICTURE and $TEMP map to folders under the temp root, so the scope tests stay inside
        // it.
        const BaseFolders bases = {{"$PICTURE", pictures}, {"$TEMP", root / "tmp"}};
        return std::make_unique<BridgeRouter>(table, handlers, port, bases);
    }
    std::string file(const std::filesystem::path& p, std::string_view content) {
        std::filesystem::create_directories(p.parent_path());
        // Parent folders are created first, so the write can go to any depth.
        std::ofstream(p) << content;
        return p.string();
    }

    Answer send(std::string_view label, std::string_view text) {
        // The answer lives in a shared_ptr, so a callback that runs later still has somewhere to
        // write. send returns a copy taken at once, so answers that arrive after handle returns
        // are not seen in that copy.
        auto answer = std::make_shared<Answer>();
        router->handle(label, text, [answer](Result<std::string> r) {
            ++answer->count;
            answer->value = std::move(r);
        });
        // The router must never answer one message twice.
        EXPECT_LE(answer->count, 1) << text;
        return *answer;
    }
    std::string error_of(std::string_view label, std::string_view text) {
        Answer a = send(label, text);
        // error_of requires exactly one answer before handle returns, and that answer must be a
        // failure.
        EXPECT_EQ(a.count, 1) << text;
        EXPECT_FALSE(a.value) << text << " answered " << a.value.value_or("");
        return a.value ? std::string() : a.value.error();
    }
};

TEST_F(BridgeRouterTest, MalformedMessagesAreRefusedAndRunNothing) {
    // The inputs are empty text, non-JSON, a non-object, a bare string, an object with no kind or
    // a numeric kind, an invoke with no name, and an invoke with a numeric name.
    for (const char* text : {"", "not json", "[1]", "\"invoke\"", "{}", "{\"kind\":5}", "{\"kind\":\"invoke\"}",
                             "{\"kind\":\"invoke\",\"name\":3}"})
        EXPECT_EQ(error_of("main", text), "malformed bridge message") << text;
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeRouterTest, AServiceTheTableDoesNotGrantIsRefusedByName) {
    // Writing a file, a global shortcut, the shell's own updater: offered to no page.
    for (const char* kind : {"writeFile", "globalShortcutRegister", "updaterCheck"})
        for (const char* label : {"main", "editor"})
            EXPECT_EQ(error_of(label, std::string(R"({"kind":")") + kind + R"(","path":"/tmp/x"})"),
                      std::string("Command ") + kind + " not allowed by ACL");
    // Refused services must not fall through to the command dispatcher.
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeRouterTest, EveryLocalPageMayCallEveryCommand) {
    Answer a = send("overlay", R"({"kind":"invoke","name":"get_history","args":{"limit":3}})");
    EXPECT_EQ(a.value.value_or(""), "\"ran get_history\"");
    // The program's commands need no grant: not even a window the table never names is refused.
    port.uris["stray"] = "qelvory://app/index.html";
    EXPECT_TRUE(send("stray", R"({"kind":"invoke","name":"get_history"})").value);
    EXPECT_EQ(dispatched, (std::vector<std::string>{"overlay get_history", "stray get_history"}));

    handles = false;
    // With handles false the dispatcher declines, and the router answers "command <name> not
    // found".
    EXPECT_EQ(error_of("main", R"({"kind":"invoke","name":"Get_history"})"), "command Get_history not found");
}

// Each page service, as a message, under the name its refusal gives.
const std::pair<const char*, const char*> SERVICE_CALLS[] = {
    {R"({"kind":"listen","name":"qelvory:new-snap"})", "event:listen"},
    {R"({"kind":"unlisten","name":"qelvory:new-snap"})", "event:unlisten"},
    {R"({"kind":"pickFolder"})", "dialog:open"},
    {R"({"kind":"readFileBytes","path":"/tmp/a"})", "fs:read_file"},
    {R"({"kind":"openWithSystem","path":"/tmp/a.png"})", "opener:open_path"},
    {R"({"kind":"openUrl","url":"https://example.com/"})", "opener:open_url"},
    {R"({"kind":"tokenGet","name":"qelvory.uploadToken"})", "tokens:get"},
    {R"({"kind":"tokenSet","name":"qelvory.uploadToken","value":"x"})", "tokens:set"},
};

TEST_F(BridgeRouterTest, PagesOfAnotherOriginGetNoServiceAndNoCommand) {
    // A page from any address outside the app's own scheme loses both commands and services.
    port.uris["main"] = "https://evil.example/index.html";
    EXPECT_EQ(error_of("main", R"({"kind":"invoke","name":"get_history"})"), "Command get_history not allowed by ACL");
    for (const auto& [text, service] : SERVICE_CALLS)
        EXPECT_EQ(error_of("main", text), std::string("Command ") + service + " not allowed by ACL");
    // A window whose page is gone counts as no local page.
    EXPECT_EQ(error_of("gone", R"({"kind":"invoke","name":"get_history"})"), "Command get_history not allowed by ACL");
    // Every refusal happens before the port or dispatcher is touched: no picker, worker task, open
    // or listen is recorded.
    EXPECT_TRUE(dispatched.empty());
    EXPECT_TRUE(port.pickers.empty());
    EXPECT_TRUE(port.pool.empty());
    EXPECT_TRUE(port.opened_paths.empty());
    EXPECT_TRUE(port.opened_urls.empty());
    EXPECT_TRUE(port.listened.empty());
}

TEST_F(BridgeRouterTest, AWindowTheGrantsDoNotNameGetsNoService) {
    port.uris["stray"] = "qelvory://app/index.html";
    // A local page in a window outside the grants keeps the commands but gets no service.
    for (const auto& [text, service] : SERVICE_CALLS)
        EXPECT_EQ(error_of("stray", text), std::string("Command ") + service + " not allowed by ACL");
}

TEST_F(BridgeRouterTest, TheTableAloneDecides) {
    // Every service granted to the three windows works from the editor too (the picker, say).
    router->handle("editor", R"({"kind":"pickFolder"})", [](Result<std::string>) {});
    EXPECT_EQ(port.pickers.size(), 1u);

    // dialog:open is removed, opener:open_url is denied outright, fs:read_file is limited to
    // windows matching "ma*", and commands become subject to the table. The router is rebuilt so
    // that it is made from the edited table.
    table.permissions.services.erase(std::string(SERVICE_DIALOG_OPEN));
    table.permissions.denied_services = {std::string(SERVICE_OPENER_OPEN_URL)};
    table.permissions.services[std::string(SERVICE_FS_READ_FILE)][0].windows = {"ma*"};
    table.permissions.check_program_commands = true;
    router = make_router();
    EXPECT_EQ(error_of("editor", R"({"kind":"pickFolder"})"), "Command dialog:open not allowed by ACL");
    EXPECT_EQ(error_of("main", R"({"kind":"openUrl","url":"https://example.com/"})"),
              "Command opener:open_url not allowed by ACL");
    // "overlay" does not match "ma*" and is refused by name. "main" does match, so its read passes
    // on to the path check and fails there with "forbidden path".
    EXPECT_EQ(error_of("overlay", R"({"kind":"readFileBytes","path":"/tmp/a"})"),
              "Command fs:read_file not allowed by ACL");
    EXPECT_EQ(error_of("main", R"({"kind":"readFileBytes","path":"/tmp/a"})"), "forbidden path: /tmp/a");
    // Once commands are checked against the table, get_history from main is refused before any
    // dispatch.
    EXPECT_EQ(error_of("main", R"({"kind":"invoke","name":"get_history"})"), "Command get_history not allowed by ACL");
    // The count stays at the one picker queued before the edit.
    EXPECT_EQ(port.pickers.size(), 1u);
    EXPECT_TRUE(port.opened_urls.empty());
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeRouterTest, ArgumentsOfTheWrongKindAreRefused) {
    // Missing, numeric and null arguments each fail with a message naming the argument and the
    // message kind. Nothing is queued for a worker.
    EXPECT_EQ(error_of("main", R"({"kind":"readFileBytes"})"),
              "invalid args `path` for command `readFileBytes`: expected a string");
    EXPECT_EQ(error_of("main", R"({"kind":"readFileBytes","path":7})"),
              "invalid args `path` for command `readFileBytes`: expected a string");
    EXPECT_EQ(error_of("main", R"({"kind":"openWithSystem","path":null})"),
              "invalid args `path` for command `openWithSystem`: expected a string");
    EXPECT_EQ(error_of("main", R"({"kind":"openUrl"})"), "invalid args `url` for command `openUrl`: expected a string");
    EXPECT_EQ(error_of("main", R"({"kind":"tokenGet"})"), "invalid args `name` for command `tokenGet`: expected a string");
    EXPECT_EQ(error_of("main", R"({"kind":"tokenSet","name":"qelvory.uploadToken"})"),
              "invalid args `value` for command `tokenSet`: expected a string");
    EXPECT_TRUE(port.pool.empty());
}

// Any script can post a raw message, so depth is bounded when it is read: 50,000 levels once
// overflowed the stack while the real dispatcher wrote its "got …" text.
TEST_F(BridgeRouterTest, AMessageNestedTooDeepIsAnArgumentErrorAndTheProcessStaysUp) {
    // FakeApp supplies a context for the real dispatcher, with its data under root, so
    // dispatch_command runs here in place of the fake.
    fake::FakeApp app;
    app.folders.data_dir = root / "data";
    handlers.dispatch = [&app](CommandCall call) { return dispatch_command(app.ctx, std::move(call)); };
    router = make_router();
    // Builds levels copies of open, then inner, then levels copies of close; nested(2, "[", "]")
    // gives "[[]]".
    const auto nested = [](int levels, const char* open, const char* close, const char* inner = "") {
        std::string s;
        for (int i = 0; i < levels; ++i) s += open;
        s += inner;
        for (int i = 0; i < levels; ++i) s += close;
        return s;
    };
    const std::string deep = nested(50000, "[", "]");
    // Only the limit's value is too deep, so the error names that argument rather than the whole
    // message.
    EXPECT_EQ(error_of("main", R"({"kind":"invoke","name":"get_history","args":{"limit":)" + deep + "}}"),
              "invalid args `limit` for command `get_history`: nested deeper than 64 levels");
    EXPECT_EQ(error_of("main", R"({"kind":"invoke","name":"set_remote_url","args":{"path":"/p","url":)" +
                                   nested(50000, "{\"a\":", "}", "1") + "}}"),
              "invalid args `url` for command `set_remote_url`: nested deeper than 64 levels");
    // Too deep anywhere else in the message: refused whole.
    EXPECT_EQ(error_of("main", R"({"kind":"invoke","name":"get_history","extra":)" + deep + "}"),
              "malformed bridge message: nested deeper than 64 levels");
    EXPECT_EQ(error_of("main", R"({"kind":"listen","name":"x","args":[)" + deep + "]}"),
              "malformed bridge message: nested deeper than 64 levels");
    // 64 levels in all are read: the wrong value is named, short.
    const Answer at_bound =
        send("main", R"({"kind":"invoke","name":"get_history","args":{"limit":)" + nested(62, "[", "]") + "}}");
    ASSERT_FALSE(at_bound.value);
    EXPECT_EQ(at_bound.value.error(),
              "invalid args `limit` for command `get_history`: expected an integer of kind i64, got [[[[…]]]]");
    // And the dispatcher still answers.
    const Answer after = send("main", R"({"kind":"invoke","name":"get_history","args":{"limit":3}})");
    ASSERT_TRUE(after.value) << after.value.error();
    // The empty history from FakeApp serialises as "[]".
    EXPECT_EQ(*after.value, "[]");
}

TEST_F(BridgeRouterTest, FilesAreReadInsideTheScopeOnly) {
    const std::string snap = file(pictures / "Qelvory" / "2026-12" / "snap.png", "PNGDATA");
    const std::string secret = file(root / "data" / "Qelvory" / "snaps" / "x.png", "secret");
    // make_symlink can fail, so each link check runs only when the link was actually made.
    const bool linked = test::make_symlink(secret, pictures / "link.png");
    auto read = [&](const std::string& path) { return send("main", R"({"kind":"readFileBytes","path":)" + json_of(path) + "}"); };
    // The snap lies inside $PICTURE and comes back base64-encoded: "PNGDATA" gives "UE5HREFUQQ==".
    EXPECT_EQ(read(snap).value.value_or(""), "\"UE5HREFUQQ==\"");
    EXPECT_EQ(err(read(secret).value), "forbidden path: " + secret);
    // The ".." step leaves the picture folder. The refusal quotes the path exactly as it was
    // given.
    EXPECT_EQ(err(read(pictures.string() + "/../data/Qelvory/snaps/x.png").value),
              "forbidden path: " + pictures.string() + "/../data/Qelvory/snaps/x.png");
    if (linked) {
        EXPECT_EQ(err(read((pictures / "link.png").string()).value), "forbidden path: " + (pictures / "link.png").string());
    }
    // A missing file inside the scope gets the system's no-such-file text, showing that the scope
    // check passed before the read failed.
    EXPECT_EQ(err(read((pictures / "missing.png").string()).value), test::os_failure_text(test::OsFailure::NoSuchFile));
    // A step back past a missing folder onto a linked folder: the text alone would land inside,
    // while the read would pass through the link to the file outside.
    if (test::make_symlink(std::filesystem::path(secret).parent_path(), pictures / "linked-dir")) {
        const std::string past_missing = pictures.string() + "/missing/../linked-dir/x.png";
        EXPECT_EQ(err(read(past_missing).value), "forbidden path: " + past_missing);
    }
}

TEST_F(BridgeRouterTest, APickedFolderCanBeReadForTheRestOfTheRun) {
    const std::string outside = file(root / "custom" / "a.png", "A");
    const std::string month = file(root / "custom" / "2026-12" / "b.png", "B");
    auto read = [&](const std::string& path) { return send("main", R"({"kind":"readFileBytes","path":)" + json_of(path) + "}"); };
    EXPECT_FALSE(read(outside).value);
    router->handle("main", R"({"kind":"pickFolder"})", [](Result<std::string>) {});
    // Completing the picker with root/custom grants that folder, so a.png, holding "A", reads back
    // as "QQ==".
    port.pickers.at(0)((root / "custom").string());
    EXPECT_EQ(read(outside).value.value_or(""), "\"QQ==\"");
    // b.png, one folder deeper, is still refused: the picked folder's grant does not reach its
    // subfolders.
    EXPECT_EQ(err(read(month).value), "forbidden path: " + month);
    // A cancelled picker adds nothing.
    router->handle("main", R"({"kind":"pickFolder"})", [](Result<std::string>) {});
    port.pickers.at(1)(std::nullopt);
    EXPECT_FALSE(read(month).value);
}

TEST_F(BridgeRouterTest, OnlyTheHistorysFilesOpenAndOnlyWithTheDefaultApplication) {
    history = {"/home/u/Pictures/Qelvory/2026-12/a.png", "/elsewhere/2026-12/b.gif"};
    // The history is asked on a worker: nothing is answered or opened before the pool runs.
    auto listed = std::make_shared<Answer>();
    auto other = std::make_shared<Answer>();
    auto into = [](std::shared_ptr<Answer> a) {
        return [a](Result<std::string> r) {
            ++a->count;
            a->value = std::move(r);
        };
    };
    // The history check runs on a worker. Both requests stay queued, and nothing is answered or
    // opened before run_pool.
    router->handle("main", R"({"kind":"openWithSystem","path":"/elsewhere/2026-12/b.gif"})", into(listed));
    router->handle("main", R"({"kind":"openWithSystem","path":"/etc/shadow"})", into(other));
    EXPECT_EQ(listed->count + other->count, 0);
    EXPECT_TRUE(port.opened_paths.empty());
    port.run_pool();
    EXPECT_EQ(listed->count, 1);
    // The listed path answers JSON null and is opened. A path missing from the history is refused
    // with its own text.
    EXPECT_EQ(err(listed->value), "answered null");
    EXPECT_EQ(other->count, 1);
    EXPECT_EQ(err(other->value), "Not allowed to open path /etc/shadow");
    // Asking for a named application is refused even for a listed path, and error_of shows this
    // refusal comes back before handle returns, with no worker involved.
    EXPECT_EQ(error_of("main", R"({"kind":"openWithSystem","path":"/elsewhere/2026-12/b.gif","with":"sh"})"),
              "Not allowed to open path /elsewhere/2026-12/b.gif with sh");
    EXPECT_EQ(port.opened_paths, (std::vector<std::string>{"/elsewhere/2026-12/b.gif"}));
}

TEST_F(BridgeRouterTest, OnlyWebMailAndTelephoneAddressesOpen) {
    // The file: and javascript: schemes are refused, and so is any "with" application. Below,
    // https, http, mailto and tel all open.
    EXPECT_EQ(error_of("main", R"({"kind":"openUrl","url":"file:///etc/passwd"})"),
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(error_of("main", R"j({"kind":"openUrl","url":"javascript:alert(1)"})j"),
              "Not allowed to open url javascript:alert(1)");
    EXPECT_EQ(error_of("main", R"({"kind":"openUrl","url":"https://a.example/","with":"firefox"})"),
              "Not allowed to open url https://a.example/ with firefox");
    EXPECT_TRUE(port.opened_urls.empty());
    for (const char* url : {"https://i.example/a", "http://x.example", "mailto:a@b.c", "tel:+441234"})
        EXPECT_TRUE(send("main", std::string(R"({"kind":"openUrl","url":")") + url + "\"}").value) << url;
    EXPECT_EQ(port.opened_urls.size(), 4u);
}

TEST_F(BridgeRouterTest, ListenBookkeepingKeepsOnlyEventNames) {
    EXPECT_TRUE(send("main", R"({"kind":"listen","name":"qelvory:new-snap"})").value);
    // A name with quotes and parentheses still gets a successful answer, but it is never recorded,
    // so only names of the accepted form reach port.listen.
    EXPECT_TRUE(send("main", R"j({"kind":"listen","name":"bad name\"); alert(1)"})j").value);
    EXPECT_EQ(port.listened["main"], (std::set<std::string>{"qelvory:new-snap"}));
    EXPECT_TRUE(send("main", R"({"kind":"unlisten","name":"qelvory:new-snap"})").value);
    EXPECT_TRUE(port.listened["main"].empty());
}

TEST_F(BridgeRouterTest, ThePickersAnswerComesLaterAndSurvivesAnyFolderName) {
    auto answer = std::make_shared<Answer>();
    router->handle("editor", R"({"kind":"pickFolder","title":"Save folder"})", [answer](Result<std::string> r) {
        ++answer->count;
        answer->value = std::move(r);
    });
    ASSERT_EQ(port.pickers.size(), 1u);
    EXPECT_EQ(answer->count, 0);
    // The picker returns bytes that are not valid UTF-8. The 0xE9 byte becomes U+FFFD (EF BF BD),
    // and the quotes are escaped in the JSON answer.
    port.pickers[0](std::string("/home/u/caf\xe9 \"x\""));  // Latin-1 bytes: not UTF-8
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->value.value_or(""), "\"/home/u/caf\xef\xbf\xbd \\\"x\\\"\"");

    router->handle("main", R"({"kind":"pickFolder"})", [answer](Result<std::string> r) { answer->value = std::move(r); });
    // A cancelled picker answers JSON null, not an error.
    port.pickers[1](std::nullopt);
    EXPECT_EQ(answer->value.value_or(""), "null");
}

TEST_F(BridgeRouterTest, TokenCallsRunOnTheWorkerPool) {
    auto answer = std::make_shared<Answer>();
    auto keep = [answer](Result<std::string> r) {
        ++answer->count;
        answer->value = std::move(r);
    };
    // The quote inside the value is stored unchanged and comes back JSON-escaped from tokenGet.
    router->handle("editor", R"({"kind":"tokenSet","name":"qelvory.uploadToken","value":"s3cr\"t"})", keep);
    EXPECT_EQ(answer->count, 0);
    EXPECT_TRUE(tokens.empty());
    port.run_pool();
    EXPECT_EQ(answer->value.value_or(""), "null");
    EXPECT_EQ(tokens["qelvory.uploadToken"], "s3cr\"t");

    router->handle("main", R"({"kind":"tokenGet","name":"qelvory.uploadToken"})", keep);
    port.run_pool();
    EXPECT_EQ(answer->value.value_or(""), "\"s3cr\\\"t\"");

    // The store's error text reaches the page as it is. The final count of 3 shows each of the
    // three calls was answered exactly once.
    token_failure = "the Secret Service is unavailable";
    router->handle("main", R"({"kind":"tokenSet","name":"qelvory.deviceToken","value":"d"})", keep);
    port.run_pool();
    EXPECT_EQ(err(answer->value), "the Secret Service is unavailable");
    EXPECT_EQ(answer->count, 3);
}

}  // namespace
}  // namespace qelvory
