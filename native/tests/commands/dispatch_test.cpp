/*
 * Tests dispatch_command, which takes a CommandCall (name, window label, JSON or byte payload,
 * respond callback) and returns whether the name was handled, answering through the callback. The
 * early tests check exact name matching, argument decoding that names the failing key, short
 * excerpts of wrong values, and answers that are JSON text. ThreadedShell runs async tasks on real
 * threads and queues main-thread work that the test pumps, while recording fakes note which thread
 * touched the screen and the clipboard. A gated clock holds a capture worker so the test can watch
 * what waits behind it, and the last test swaps history_work for a SerialWork that the test drains
 * by hand.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "commands/capture.h"
#include "test_support.h"

namespace qelvory {
namespace {

using json = nlohmann::json;

// handled holds dispatch's return value, and answers counts respond calls so a missing or doubled
// answer shows. value starts as a failure so a call that never answers cannot pass as a success.
struct Answer {
    bool handled = false;
    int answers = 0;
    Result<std::string> value = fail("no answer");
};

class DispatchTest : public test::AppFixture {
protected:
    // Builds a call from the main window whose respond writes into a, so whatever the command
    // answers during dispatch is in the returned Answer.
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
        // A false return means the name was not handled, and the tests expect no respond call
        // then.
        a.handled = dispatch_command(fx.ctx, std::move(c));
        return a;
    }
    // json::parse throws on malformed text, so args must be valid JSON.
    Answer call_json(const std::string& name, const char* args) { return call(name, json::parse(args)); }
};

TEST_F(DispatchTest, NamesMatchExactly) {
    // Each name is near a real one (wrong case, trailing space, one letter short, one letter
    // extra, empty) or is simply not a command, and none is handled or answered.
    for (const char* name : {"Get_history", "get_history ", "get_histor", "", "finish_selectionX", "check_updates"}) {
        auto a = call(name);
        EXPECT_FALSE(a.handled) << name;
        EXPECT_EQ(a.answers, 0) << name;
    }
    // With an empty history the answer is the JSON text "[]".
    auto a = call("get_history");
    EXPECT_TRUE(a.handled);
    EXPECT_EQ(a.answers, 1);
    ASSERT_TRUE(a.value) << a.value.error();
    EXPECT_EQ(*a.value, "[]");
}

// Each command is found by its whole name, byte for byte, and by nothing near it.
TEST_F(DispatchTest, EveryCommandIsFoundByItsExactNameAndNoNearOne) {
    const std::string names[] = {
        "start_selection", "start_gif_selection", "cancel_selection", "finish_selection", "finish_gif",
        "get_history",     "set_remote_url",      "clear_remote_url", "open_editor",      "close_editor",
        "save_edited",     "set_autostart",       "is_autostart",     "get_snaps_dir",    "open_snaps_dir",
        "set_hotkey_preset", "check_update",      "install_update",
    };
    for (const auto& name : names) {
        // Derives near names, e.g. "get_history" gives "Get_history", "get_historx", "get_history
        // ", "get_histor" and "_get_history". A last letter of 'x' becomes 'y', so the altered
        // name always differs.
        std::string upper = name, last = name;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        last.back() = last.back() == 'x' ? 'y' : 'x';
        for (const std::string& near : {upper, last, name + " ", name.substr(0, name.size() - 1), "_" + name}) {
            auto a = call(near);
            EXPECT_FALSE(a.handled) << near;
            EXPECT_EQ(a.answers, 0) << near;
        }
        // The exact name is handled and answered once, whether the body succeeds or fails.
        auto a = call(name);
        EXPECT_TRUE(a.handled) << name;
        EXPECT_EQ(a.answers, 1) << name;
    }
}

// finish_selection decodes x, y, w, h, saveDir in order; a failure names the key and runs nothing.
TEST_F(DispatchTest, ArgumentKinds) {
    struct Case {
        const char* args;
        const char* failing_key;  // nullptr: decoding passes (the body then fails "too small")
    };
    // x is a signed integer written without a fraction or exponent: 12.0 and 3e0 fail, and so do
    // 2147483648 and -2147483649, one past each end of the 32-bit signed range. w is unsigned, so
    // -5 and 4294967296 fail while 4294967295 passes. saveDir must be text or null, and unknown
    // keys are ignored.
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
        // A call whose arguments are rejected is still handled and answered, with a failure.
        ASSERT_TRUE(a.handled);
        ASSERT_FALSE(a.value) << c.args;
        if (c.failing_key) {
            // The error names the key in backticks and names the command.
            EXPECT_NE(a.value.error().find(std::string("`") + c.failing_key + "`"), std::string::npos)
                << c.args << " -> " << a.value.error();
            EXPECT_NE(a.value.error().find("finish_selection"), std::string::npos);
        } else {
            // The passing cases get past decoding, so their failure is the body's TEXT_TOO_SMALL.
            EXPECT_EQ(a.value.error(), std::string(TEXT_TOO_SMALL)) << c.args;
        }
    }
    // Nothing of the body ran for a rejected call: the overlay was never hidden.
    auto before = fx.shell.calls.size();
    // 1.5 fails at x before the body runs, so the shell records no new call.
    call_json("finish_selection", R"({"x":1.5,"y":0,"w":1,"h":1})");
    EXPECT_EQ(fx.shell.calls.size(), before);
}

TEST_F(DispatchTest, BoolAndTextKinds) {
    // enable must be a JSON bool; a string, a number, a missing key and null all fail.
    for (const char* args : {R"({"enable":"true"})", R"({"enable":1})", R"({})", R"({"enable":null})"}) {
        auto a = call_json("set_autostart", args);
        ASSERT_FALSE(a.value) << args;
        EXPECT_NE(a.value.error().find("`enable`"), std::string::npos);
    }
    // None of the rejected calls touched the autostart entry.
    EXPECT_FALSE(fx.autostart.entry);
    ASSERT_TRUE(call_json("set_autostart", R"({"enable":true})").value);
    EXPECT_TRUE(fx.autostart.entry);
    EXPECT_EQ(*call("is_autostart").value, "true");

    // path must be text, so a number is rejected and the error names `path`.
    auto no_path = call_json("clear_remote_url", R"({"path":7})");
    ASSERT_FALSE(no_path.value);
    EXPECT_NE(no_path.value.error().find("`path`"), std::string::npos);
}

// The error names what came, in a few words: however large or deep the value, the text stays
// short and building it stays shallow.
TEST_F(DispatchTest, AWrongValueIsNamedInAShortExcerpt) {
    // Far deeper than any page message may be, yet shallow enough to copy as a value in a test.
    json deep = 1;
    // Wraps 1 in 500 nested arrays.
    for (int i = 0; i < 500; ++i) deep = json::array({std::move(deep)});
    json long_list = json::array();
    for (int i = 0; i < 1000; ++i) long_list.push_back(i);
    const std::string prefix = "invalid args `limit` for command `get_history`: expected an integer of kind i64, got ";
    // Strings appear quoted as JSON, and nesting is cut below the fourth bracket, e.g.
    // [1,[2,[3,[4,5]]]] shows as [1,[2,[3,[…]]]], and 500 levels show as [[[[…]]]].
    const std::pair<json, std::string> cases[] = {
        {"3", "\"3\""},
        {json::array({1, json::array({2, json::array({3, json::array({4, 5})})})}), "[1,[2,[3,[…]]]]"},
        {json::object({{"a", json::object({{"b", json::object({{"c", json::object({{"d", 1}})}})}})}}),
         "{\"a\":{\"b\":{\"c\":{…}}}}"},
        {deep, "[[[[…]]]]"},
    };
    for (const auto& [value, shown] : cases) {
        auto a = call("get_history", json{{"limit", value}});
        ASSERT_FALSE(a.value) << shown;
        EXPECT_EQ(a.value.error(), prefix + shown);
    }
    // A thousand-element list shows its first elements and ends in …, under 130 characters past
    // the prefix.
    auto a = call("get_history", json{{"limit", long_list}});
    ASSERT_FALSE(a.value);
    const std::string& text = a.value.error();
    EXPECT_TRUE(text.starts_with(prefix + "[0,1,2,3,")) << text;
    EXPECT_TRUE(text.ends_with("…")) << text;
    EXPECT_LT(text.size(), prefix.size() + 130) << text;
}

TEST_F(DispatchTest, OptionalArgumentsAbsentNullOrNoObjectAlike) {
    // An empty object, a null limit, a JSON null payload that is not an object at all, and an
    // extra unknown key all leave limit absent.
    for (auto payload : {json::object(), json::parse(R"({"limit":null})"), json(nullptr),
                         json::parse(R"({"limit":3,"x":1})")}) {
        auto a = call("get_history", payload);
        ASSERT_TRUE(a.value) << payload.dump();
        EXPECT_EQ(*a.value, "[]");
    }
    // Being optional does not loosen the kind: the string "3" is still refused.
    auto bad = call_json("get_history", R"({"limit":"3"})");
    EXPECT_FALSE(bad.value);
}

TEST_F(DispatchTest, BytesPayloadRejectsFirstArgumentButNotArgumentlessCommands) {
    // A byte payload has no keys, so the first argument x fails and the error says bytes came.
    auto a = call("finish_selection", std::vector<uint8_t>{1, 2, 3});
    ASSERT_FALSE(a.value);
    EXPECT_NE(a.value.error().find("`x`"), std::string::npos);
    EXPECT_NE(a.value.error().find("bytes"), std::string::npos);
    // cancel_selection decodes no arguments, so the bytes are never looked at.
    auto b = call("cancel_selection", std::vector<uint8_t>{1});
    ASSERT_TRUE(b.value);
    EXPECT_EQ(*b.value, "null");
}

TEST_F(DispatchTest, AnswersAreJson) {
    auto dir = call("get_snaps_dir");
    ASSERT_TRUE(dir.value) << dir.value.error();
    // Answers are JSON text: the folder comes back as a JSON string to be parsed.
    EXPECT_EQ(json::parse(*dir.value).get<std::string>(), (tmp.path() / "Pictures" / "Qelvory").string());
    EXPECT_EQ(*call_json("set_hotkey_preset", R"({"preset":"ctrl-shift-a"})").value, "null");
    // A null dir is accepted, and the opener records exactly one opening.
    EXPECT_EQ(*call_json("open_snaps_dir", R"({"dir":null})").value, "null");
    ASSERT_EQ(fx.opener.opened.size(), 1u);
    // Turning autostart off with no entry fails, and the system's error text comes back unchanged.
    auto err = call_json("set_autostart", R"({"enable":false})");
    ASSERT_FALSE(err.value);
    EXPECT_EQ(err.value.error(), "No such file or directory (os error 2)");
}

TEST_F(DispatchTest, StartGifSelectionWithoutOverlayAnswersNullAndSendsNothing) {
    // Only the main window exists, so there is no overlay to start.
    one_monitor(64, 48);
    fx.shell.windows = {"main"};
    auto a = call("start_gif_selection");
    ASSERT_TRUE(a.value);
    EXPECT_EQ(*a.value, "null");
    EXPECT_TRUE(fx.shell.emitted().empty());
}

// A shell with a real worker thread and a main queue that the test pumps, as the event loop does.
class ThreadedShell : public fake::FakeShell {
public:
    // Each task gets its own jthread, which joins on destruction.
    void run_async(std::function<void()> task) override { workers.emplace_back(std::move(task)); }
    // Called from worker threads; the lock guards the queue, and the notify wakes pump_until.
    void post_main(std::function<void()> fn) override {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(fn));
        cv.notify_all();
    }
    // Runs queued main-thread work until done() holds.
    void pump_until(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        // done() is checked with the queue lock held, so it must not post main work itself.
        while (!done()) {
            if (queue.empty()) {
                // The timeout rechecks done() even when no new work is posted.
                cv.wait_for(lock, std::chrono::milliseconds(10));
                continue;
            }
            auto fn = std::move(queue.front());
            queue.pop_front();
            // Unlocking while fn runs lets fn and the workers post more work; std::mutex is not
            // recursive, so holding it would deadlock.
            lock.unlock();
            fn();
            lock.lock();
        }
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    // Declared last, so it is destroyed first, joining the workers while the mutex and queue they
    // post to still exist.
    std::vector<std::jthread> workers;
};

class ThreadRecordingMonitor : public fake::FakeMonitor {
public:
    using FakeMonitor::FakeMonitor;
    // Records the calling thread, then captures as the plain fake does.
    Result<RgbaImage> capture() override {
        threads.push_back(std::this_thread::get_id());
        return FakeMonitor::capture();
    }
    std::vector<std::thread::id> threads;
};

class ThreadRecordingClipboard : public fake::FakeClipboard {
public:
    // Records the thread of each clipboard write.
    Status set_image(const RgbaImage& image) override {
        threads.push_back(std::this_thread::get_id());
        return FakeClipboard::set_image(image);
    }
    Status set_image_and_png(RgbaImage image, std::vector<uint8_t> png) override {
        threads.push_back(std::this_thread::get_id());
        return FakeClipboard::set_image_and_png(std::move(image), std::move(png));
    }
    std::vector<std::thread::id> threads;
};

// The captures run on a worker: dispatch returns at once, the main loop goes on, and the screen
// and the clipboard are still only touched on the main thread; the answer comes after the work.
TEST_F(DispatchTest, CapturesRunOffTheMainLoopWithTheDisplayOnTheMainThread) {
    // The threaded shell and recording clipboard replace the fixture's for this context only, with
    // one 200×100 monitor at the origin.
    ThreadedShell shell;
    auto monitor = std::make_shared<ThreadRecordingMonitor>(0, 0, 200, 100);
    fx.screen.list.push_back(monitor);
    ThreadRecordingClipboard clipboard;
    AppContext app{shell, fx.screen, clipboard, fx.notifier, fx.folders, fx.opener, fx.hotkey,
                   fx.autostart, fx.store, fx.clock, fx.tray, &config};
    const auto main_thread = std::this_thread::get_id();
    for (const char* name : {"finish_selection", "finish_gif"}) {
        monitor->threads.clear();
        clipboard.threads.clear();
        // Atomic so that it can be read here and in the pump's predicate while respond may run on
        // another thread.
        std::atomic<int> answers = 0;
        Result<std::string> value = fail("no answer");
        CommandCall c;
        c.name = name;
        c.window_label = "overlay";
        c.payload = json::parse(R"({"x": 10, "y": 10, "w": 40, "h": 30})");
        c.respond = [&](Result<std::string> r) {
            value = std::move(r);
            ++answers;
        };
        ASSERT_TRUE(dispatch_command(app, std::move(c)));
        // dispatch returned before the answer, so the work went to a worker.
        EXPECT_EQ(answers, 0) << name << " answered before its work was done";
        // Stands in for the event loop, running main-thread work until the answer comes.
        shell.pump_until([&] { return answers > 0; });
        ASSERT_TRUE(value) << name << ": " << value.error();
        // The answer is JSON, and its width matches the requested w of 40.
        EXPECT_EQ(json::parse(*value)["width"], 40) << name;
        ASSERT_FALSE(monitor->threads.empty());
        for (auto id : monitor->threads) EXPECT_EQ(id, main_thread) << name;
        // One clipboard write per capture, made on the main thread.
        ASSERT_EQ(clipboard.threads.size(), 1u);
        EXPECT_EQ(clipboard.threads[0], main_thread) << name;
        // Hide, then the file's event after it.
        EXPECT_EQ(shell.calls.front().what, "hide");
        EXPECT_EQ(shell.emitted().back().label, "qelvory:new-snap");
        shell.calls.clear();
        // Moves the clock on a second so the two captures do not share an instant.
        fx.clock.current.instant += std::chrono::seconds(1);
    }
}


// While a capture runs on its worker, what would put a window over the screen waits for its
// answer; the pages' other commands are answered meanwhile.
TEST_F(DispatchTest, WhileACaptureRunsWindowRequestsWaitForItsAnswerAndOtherCommandsDoNot) {
    ThreadedShell shell;
    fx.screen.list.push_back(std::make_shared<fake::FakeMonitor>(0, 0, 200, 100));
    AppContext app{shell, fx.screen, fx.clipboard, fx.notifier, fx.folders, fx.opener, fx.hotkey,
                   fx.autostart, fx.store, fx.clock, fx.tray, &config};
    // The worker stops in its pause until the test has made its calls.
    std::mutex gate;
    // The test thread holds gate from here until the unlock below, so any sleep_ms on the paused
    // context blocks.
    gate.lock();
    // sleep_ms must take the gate first, which pins the capture worker inside its pause.
    struct PausingClock : fake::FakeClock {
        std::mutex* gate;
        void sleep_ms(uint32_t ms) override {
            std::lock_guard hold(*gate);
            FakeClock::sleep_ms(ms);
        }
    } clock;
    clock.gate = &gate;
    clock.current = fx.clock.current;
    AppContext paused{shell, fx.screen, fx.clipboard, fx.notifier, fx.folders, fx.opener, fx.hotkey,
                      fx.autostart, fx.store, clock, fx.tray, &config};
    // paused shares app's capture state, so app's calls see the capture that paused started.
    paused.captures = app.captures;

    std::mutex order_mutex;
    std::vector<std::string> order;
    // respond appends the name, with the failure text if any, under order_mutex because answers
    // can arrive from workers.
    auto invoke = [&](AppContext& ctx, const char* name, const char* label, json args) {
        CommandCall c;
        c.name = name;
        c.window_label = label;
        c.payload = std::move(args);
        // name is copied into a string so the answer does not depend on the caller's pointer.
        c.respond = [&, name = std::string(name)](Result<std::string> r) {
            std::lock_guard lock(order_mutex);
            order.push_back(name + (r ? "" : " failed: " + r.error()));
        };
        ASSERT_TRUE(dispatch_command(ctx, std::move(c)));
    };
    // Returns a copy taken under the lock.
    auto answered = [&] {
        std::lock_guard lock(order_mutex);
        return order;
    };
    // This capture's worker stops in the pause.
    invoke(paused, "finish_selection", "overlay", json::parse(R"({"x": 10, "y": 10, "w": 40, "h": 30})"));
    // start_selection would put the overlay up, so it waits for the capture's answer.
    invoke(app, "start_selection", "main", nullptr);
    // Not a window request, so it is answered at once.
    invoke(app, "get_snaps_dir", "main", nullptr);
    // Arrives while the capture still runs, so it waits too.
    invoke(app, "finish_gif", "overlay", json::parse(R"({"x": 10, "y": 10, "w": 40, "h": 30})"));
    EXPECT_EQ(answered(), (std::vector<std::string>{"get_snaps_dir"}));
    gate.unlock();
    // The held start runs right after the capture's answer, in the same turn of the loop; the
    // held recording starts behind it.
    shell.pump_until([&] { return answered().size() >= 2; });
    EXPECT_EQ(answered(), (std::vector<std::string>{"get_snaps_dir", "finish_selection", "start_selection"}));
    // A capture is under way again once the held start has answered.
    EXPECT_TRUE(app.captures->capturing());
    shell.pump_until([&] { return answered().size() >= 4; });
    EXPECT_EQ(answered(),
              (std::vector<std::string>{"get_snaps_dir", "finish_selection", "start_selection", "finish_gif"}));
    // Once finish_gif has answered, nothing is capturing.
    EXPECT_FALSE(app.captures->capturing());
}

// The history commands and the capture's row wait on the database off the caller's thread, one
// after another in the order they came: the answer of a capture does not wait for its row, and
// the main page hears of the row once it is in.
TEST_F(DispatchTest, HistoryWorkRunsInOrderBehindTheCapturesRow) {
    one_monitor(200, 100);
    std::vector<std::function<void()>> pool;
    // The runner only stores each task in pool, so database work happens only when the test drains
    // it.
    fx.ctx.history_work = std::make_shared<SerialWork>([&](std::function<void()> t) { pool.push_back(std::move(t)); });
    Answer snap = call_json("finish_selection", R"({"x": 10, "y": 10, "w": 40, "h": 30})");
    // The capture is answered even though its row has not been written.
    ASSERT_EQ(snap.answers, 1);
    ASSERT_TRUE(snap.value) << snap.value.error();
    const std::string path = json::parse(*snap.value)["path"];
    EXPECT_TRUE(fx.shell.emitted().empty()) << "qelvory:new-snap before the row is in";
    Answer listed = call_json("get_history", R"({"limit": 3})");
    // get_history queues behind the row and gets no answer yet.
    EXPECT_EQ(listed.answers, 0);
    // Runs first-in first-out; the emptiness check repeats, so tasks queued while draining run
    // too.
    while (!pool.empty()) {
        auto t = std::move(pool.front());
        pool.erase(pool.begin());
        t();
    }
    ASSERT_EQ(listed.answers, 1);
    ASSERT_TRUE(listed.value) << listed.value.error();
    // The newest row comes first and carries the path the capture answered.
    EXPECT_EQ(json::parse(*listed.value)[0]["path"], path);
    // The new-snap event goes out once, after the row is in.
    ASSERT_EQ(fx.shell.emitted().size(), 1u);
    EXPECT_EQ(fx.shell.emitted()[0].label, "qelvory:new-snap");
}

}  // namespace
}  // namespace qelvory
