#include "shell/bridge_router.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "config/builtin_config.h"

namespace qelvory {
namespace {

// The toolkit side, recorded: which window shows which address, what was asked of it.
class FakePort : public BridgePort {
public:
    std::map<std::string, std::string, std::less<>> uris = {
        {"main", "qelvory://app/index.html"},
        {"overlay", "qelvory://app/overlay.html"},
        {"editor", "qelvory://app/editor.html"},
    };
    std::map<std::string, std::set<std::string>, std::less<>> listened;
    std::vector<std::string> console, opened_paths, opened_urls, read_paths;
    std::vector<std::function<void(std::optional<std::string>)>> pickers;
    std::map<std::string, std::vector<uint8_t>> files;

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
    Result<std::vector<uint8_t>> read_file(const std::string& path) override {
        read_paths.push_back(path);
        auto it = files.find(path);
        if (it == files.end()) return fail("No such file or directory (os error 2)");
        return it->second;
    }
    Status open_path(const std::string& path) override {
        opened_paths.push_back(path);
        return {};
    }
    Status open_url(const std::string& url) override {
        opened_urls.push_back(url);
        return {};
    }
};

const BuiltinAppConfig& config() {
    static const BuiltinAppConfig c = make_builtin_app_config(EmbeddedPages::builtin());
    return c;
}

struct Answer {
    int count = 0;
    Result<std::string> value = fail("no answer");
};

class BridgeRouterTest : public ::testing::Test {
protected:
    FakePort port;
    std::vector<std::string> dispatched;
    bool handles = true;
    BridgeRouter router{config(), port, [this](CommandCall call) {
                            dispatched.push_back(call.window_label + " " + call.name);
                            if (!handles) return false;
                            call.respond(std::string("\"ran ") + call.name + "\"");
                            return true;
                        }};

    Answer send(std::string_view label, std::string_view text) {
        auto answer = std::make_shared<Answer>();
        router.handle(label, text, [answer](Result<std::string> r) {
            ++answer->count;
            answer->value = std::move(r);
        });
        EXPECT_LE(answer->count, 1) << text;
        return *answer;
    }
    std::string error_of(std::string_view label, std::string_view text) {
        Answer a = send(label, text);
        EXPECT_EQ(a.count, 1) << text;
        EXPECT_FALSE(a.value) << text << " answered " << a.value.value_or("");
        return a.value ? std::string() : a.value.error();
    }
};

TEST_F(BridgeRouterTest, MalformedMessagesAreRefusedAndRunNothing) {
    for (const char* text : {"", "not json", "[1]", "\"invoke\"", "{}", "{\"kind\":5}", "{\"kind\":\"invoke\"}",
                             "{\"kind\":\"invoke\",\"name\":3}"})
        EXPECT_EQ(error_of("main", text), "malformed bridge message") << text;
    EXPECT_EQ(error_of("main", R"({"kind":"writeFile","path":"/tmp/x"})"), "unknown bridge request writeFile");
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeRouterTest, CommandsFromTheEmbeddedPagesReachTheBackEnd) {
    Answer a = send("overlay", R"({"kind":"invoke","name":"get_history","args":{"limit":3}})");
    EXPECT_EQ(a.value.value_or(""), "\"ran get_history\"");
    EXPECT_EQ(dispatched, (std::vector<std::string>{"overlay get_history"}));

    handles = false;
    EXPECT_EQ(error_of("main", R"({"kind":"invoke","name":"Get_history"})"), "command Get_history not found");
}

TEST_F(BridgeRouterTest, PagesOfAnotherOriginGetNothing) {
    port.uris["main"] = "https://evil.example/index.html";
    EXPECT_EQ(error_of("main", R"({"kind":"invoke","name":"get_history"})"), "Command get_history not allowed by ACL");
    EXPECT_EQ(error_of("main", R"({"kind":"pickFolder"})"), "Command dialog:open not allowed by ACL");
    EXPECT_EQ(error_of("main", R"({"kind":"readFileBytes","path":"/tmp/a"})"), "Command fs:read_file not allowed by ACL");
    EXPECT_EQ(error_of("main", R"({"kind":"openWithSystem","path":"/tmp/a.png"})"),
              "Command opener:open_path not allowed by ACL");
    EXPECT_EQ(error_of("main", R"({"kind":"openUrl","url":"https://example.com/"})"),
              "Command opener:open_url not allowed by ACL");
    EXPECT_TRUE(dispatched.empty());
    EXPECT_TRUE(port.pickers.empty());
    EXPECT_TRUE(port.read_paths.empty());
    EXPECT_TRUE(port.opened_paths.empty());
    EXPECT_TRUE(port.opened_urls.empty());
}

TEST_F(BridgeRouterTest, AWindowOutsideTheConfigurationGetsNoService) {
    port.uris["stray"] = "qelvory://app/index.html";
    EXPECT_EQ(error_of("stray", R"({"kind":"pickFolder"})"), "Command dialog:open not allowed by ACL");
    EXPECT_EQ(error_of("gone", R"({"kind":"invoke","name":"get_history"})"), "Command get_history not allowed by ACL");
}

TEST_F(BridgeRouterTest, ArgumentsOfTheWrongKindAreRefused) {
    EXPECT_EQ(error_of("main", R"({"kind":"readFileBytes"})"),
              "invalid args `path` for command `readFileBytes`: expected a string");
    EXPECT_EQ(error_of("main", R"({"kind":"readFileBytes","path":7})"),
              "invalid args `path` for command `readFileBytes`: expected a string");
    EXPECT_EQ(error_of("main", R"({"kind":"openWithSystem","path":null})"),
              "invalid args for command `openWithSystem`: expected a string");
    EXPECT_EQ(error_of("main", R"({"kind":"openUrl"})"), "invalid args for command `openUrl`: expected a string");
}

TEST_F(BridgeRouterTest, OnlyWebMailAndTelephoneAddressesOpen) {
    EXPECT_EQ(error_of("main", R"({"kind":"openUrl","url":"file:///etc/passwd"})"),
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(error_of("main", R"j({"kind":"openUrl","url":"javascript:alert(1)"})j"),
              "Not allowed to open url javascript:alert(1)");
    EXPECT_TRUE(port.opened_urls.empty());
    for (const char* url : {"https://i.example/a", "http://x.example", "mailto:a@b.c", "tel:+441234"})
        EXPECT_TRUE(send("main", std::string(R"({"kind":"openUrl","url":")") + url + "\"}").value) << url;
    EXPECT_EQ(port.opened_urls.size(), 4u);
}

TEST_F(BridgeRouterTest, ListenBookkeepingKeepsOnlyEventNames) {
    EXPECT_TRUE(send("main", R"({"kind":"listen","name":"qelvory:new-snap"})").value);
    EXPECT_TRUE(send("main", R"j({"kind":"listen","name":"bad name\"); alert(1)"})j").value);
    EXPECT_EQ(port.listened["main"], (std::set<std::string>{"qelvory:new-snap"}));
    EXPECT_TRUE(send("main", R"({"kind":"unlisten","name":"qelvory:new-snap"})").value);
    EXPECT_TRUE(port.listened["main"].empty());
}

TEST_F(BridgeRouterTest, ThePickersAnswerComesLaterAndSurvivesAnyFolderName) {
    auto answer = std::make_shared<Answer>();
    router.handle("editor", R"({"kind":"pickFolder","title":"Save folder"})", [answer](Result<std::string> r) {
        ++answer->count;
        answer->value = std::move(r);
    });
    ASSERT_EQ(port.pickers.size(), 1u);
    EXPECT_EQ(answer->count, 0);
    port.pickers[0](std::string("/home/u/caf\xe9 \"x\""));  // Latin-1 bytes: not UTF-8
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->value.value_or(""), "\"/home/u/caf\xef\xbf\xbd \\\"x\\\"\"");

    router.handle("main", R"({"kind":"pickFolder"})", [answer](Result<std::string> r) { answer->value = std::move(r); });
    port.pickers[1](std::nullopt);
    EXPECT_EQ(answer->value.value_or(""), "null");
}

}  // namespace
}  // namespace qelvory
