#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include "commands/capture.h"
#include "test_support.h"

namespace qelvory {
namespace {

using json = nlohmann::json;

struct Answer {
    bool handled = false;
    int answers = 0;
    Result<std::string> value = fail("no answer");
};

class DispatchTest : public test::AppFixture {
protected:
    Answer call(const std::string& name, std::variant<json, std::vector<uint8_t>> payload = json::object()) {
        Answer a;
        CommandCall c;
        c.name = name;
        c.window_label = "main";
        c.payload = std::move(payload);
        c.respond = [&a](Result<std::string> r) {
            ++a.answers;
            a.value = std::move(r);
        };
        a.handled = dispatch_command(fx.ctx, std::move(c));
        return a;
    }
    Answer call_json(const std::string& name, const char* args) { return call(name, json::parse(args)); }
};

TEST_F(DispatchTest, NamesMatchExactly) {
    for (const char* name : {"Get_history", "get_history ", "get_histor", "", "finish_selectionX", "check_updates"}) {
        auto a = call(name);
        EXPECT_FALSE(a.handled) << name;
        EXPECT_EQ(a.answers, 0) << name;
    }
    auto a = call("get_history");
    EXPECT_TRUE(a.handled);
    EXPECT_EQ(a.answers, 1);
    ASSERT_TRUE(a.value) << a.value.error();
    EXPECT_EQ(*a.value, "[]");
}

// finish_selection decodes x, y, w, h, saveDir in order; a failure names the key and runs nothing.
TEST_F(DispatchTest, ArgumentKinds) {
    struct Case {
        const char* args;
        const char* failing_key;  // nullptr: decoding passes (the body then fails "too small")
    };
    const Case cases[] = {
        {R"({"x":12.0,"y":0,"w":1,"h":1})", "x"},
        {R"({"x":3e0,"y":0,"w":1,"h":1})", "x"},
        {R"({"x":"1","y":0,"w":1,"h":1})", "x"},
        {R"({"x":null,"y":0,"w":1,"h":1})", "x"},
        {R"({"y":0,"w":1,"h":1})", "x"},
        {R"({"x":2147483648,"y":0,"w":1,"h":1})", "x"},
        {R"({"x":-2147483649,"y":0,"w":1,"h":1})", "x"},
        {R"({"x":-5,"y":0,"w":-5,"h":1})", "w"},
        {R"({"x":0,"y":0,"w":4294967296,"h":1})", "w"},
        {R"({"x":0,"y":0,"w":1,"h":1,"saveDir":5})", "saveDir"},
        {R"({"x":-5,"y":-2147483648,"w":4294967295,"h":1})", nullptr},
        {R"({"x":0,"y":0,"w":1,"h":1,"saveDir":null,"extra":[1]})", nullptr},
    };
    for (const auto& c : cases) {
        auto a = call_json("finish_selection", c.args);
        ASSERT_TRUE(a.handled);
        ASSERT_FALSE(a.value) << c.args;
        if (c.failing_key) {
            EXPECT_NE(a.value.error().find(std::string("`") + c.failing_key + "`"), std::string::npos)
                << c.args << " -> " << a.value.error();
            EXPECT_NE(a.value.error().find("finish_selection"), std::string::npos);
        } else {
            EXPECT_EQ(a.value.error(), std::string(TEXT_TOO_SMALL)) << c.args;
        }
    }
    // Nothing of the body ran for a rejected call: the overlay was never hidden.
    auto before = fx.shell.calls.size();
    call_json("finish_selection", R"({"x":1.5,"y":0,"w":1,"h":1})");
    EXPECT_EQ(fx.shell.calls.size(), before);
}

TEST_F(DispatchTest, BoolAndTextKinds) {
    for (const char* args : {R"({"enable":"true"})", R"({"enable":1})", R"({})", R"({"enable":null})"}) {
        auto a = call_json("set_autostart", args);
        ASSERT_FALSE(a.value) << args;
        EXPECT_NE(a.value.error().find("`enable`"), std::string::npos);
    }
    EXPECT_FALSE(fx.autostart.entry);
    ASSERT_TRUE(call_json("set_autostart", R"({"enable":true})").value);
    EXPECT_TRUE(fx.autostart.entry);
    EXPECT_EQ(*call("is_autostart").value, "true");

    auto no_path = call_json("clear_remote_url", R"({"path":7})");
    ASSERT_FALSE(no_path.value);
    EXPECT_NE(no_path.value.error().find("`path`"), std::string::npos);
}

TEST_F(DispatchTest, OptionalArgumentsAbsentNullOrNoObjectAlike) {
    for (auto payload : {json::object(), json::parse(R"({"limit":null})"), json(nullptr),
                         json::parse(R"({"limit":3,"x":1})")}) {
        auto a = call("get_history", payload);
        ASSERT_TRUE(a.value) << payload.dump();
        EXPECT_EQ(*a.value, "[]");
    }
    auto bad = call_json("get_history", R"({"limit":"3"})");
    EXPECT_FALSE(bad.value);
}

TEST_F(DispatchTest, BytesPayloadRejectsFirstArgumentButNotArgumentlessCommands) {
    auto a = call("finish_selection", std::vector<uint8_t>{1, 2, 3});
    ASSERT_FALSE(a.value);
    EXPECT_NE(a.value.error().find("`x`"), std::string::npos);
    EXPECT_NE(a.value.error().find("bytes"), std::string::npos);
    auto b = call("cancel_selection", std::vector<uint8_t>{1});
    ASSERT_TRUE(b.value);
    EXPECT_EQ(*b.value, "null");
}

TEST_F(DispatchTest, AnswersAreJson) {
    auto dir = call("get_snaps_dir");
    ASSERT_TRUE(dir.value) << dir.value.error();
    EXPECT_EQ(json::parse(*dir.value).get<std::string>(), (tmp.path() / "Pictures" / "Qelvory").string());
    EXPECT_EQ(*call_json("set_hotkey_preset", R"({"preset":"ctrl-shift-a"})").value, "null");
    EXPECT_EQ(*call_json("open_snaps_dir", R"({"dir":null})").value, "null");
    ASSERT_EQ(fx.opener.opened.size(), 1u);
    auto err = call_json("set_autostart", R"({"enable":false})");
    ASSERT_FALSE(err.value);
    EXPECT_EQ(err.value.error(), "No such file or directory (os error 2)");
}

TEST_F(DispatchTest, StartGifSelectionWithoutOverlayAnswersNullAndSendsNothing) {
    one_monitor(64, 48);
    fx.shell.windows = {"main"};
    auto a = call("start_gif_selection");
    ASSERT_TRUE(a.value);
    EXPECT_EQ(*a.value, "null");
    EXPECT_TRUE(fx.shell.emitted().empty());
}

}  // namespace
}  // namespace qelvory
