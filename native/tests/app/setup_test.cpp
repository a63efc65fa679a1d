/*
 * Tests setup_app and the window, hotkey, tray and second-instance handlers against the fixture's
 * recording fakes. Setup is checked for the first-run marker, the history database, the registered
 * hotkey, the tray with its tooltip and four menu items, and the removal of stale temporaries. It
 * is also checked for what happens when the marker, hotkey, icon or data folder is missing or
 * broken. Handler tests read the shell's recorded calls and the notifier's and opener's records to
 * see what each event caused.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <fstream>
#include <unistd.h>

#include "app/handlers.h"
#include "commands/hotkey_autostart.h"
#include "test_support.h"

namespace qelvory {
namespace {

using test::read_file;

class SetupTest : public test::AppFixture {
protected:
    // The marker lives in the data folder; setup_app hides the main window on later runs only when
    // this path exists.
    std::filesystem::path marker() const { return tmp.path() / "data" / "Qelvory" / ".welcomed"; }
    // Main counts as hidden when any recorded shell call hid the window labelled "main".
    bool main_hidden() const {
        for (const auto& c : fx.shell.calls)
            if (c.what == "hide" && c.label == "main") return true;
        return false;
    }
};

TEST_F(SetupTest, FirstRunWritesTheMarkerLaterRunsStartHidden) {
    ASSERT_TRUE(setup_app(fx.ctx, DEFAULT_HOTKEY));
    // The first run writes "1" and leaves the main window shown.
    EXPECT_EQ(read_file(marker()), "1");
    EXPECT_FALSE(main_hidden());
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "data" / "Qelvory" / "history.db"));
    ASSERT_EQ(fx.hotkey.registered.size(), 1u);
    EXPECT_EQ(fx.hotkey.registered[0], DEFAULT_HOTKEY);
    ASSERT_TRUE(fx.tray.built);
    EXPECT_EQ(fx.tray.built->tooltip, "Qelvory \u2014 Ctrl+Shift+S to snap");
    // size() counts bytes: the em dash takes three of the 32, as in UTF-8, and the remaining
    // characters take 29.
    EXPECT_EQ(std::string(TRAY_TOOLTIP).size(), 32u);
    ASSERT_EQ(fx.tray.built->menu.size(), 4u);
    const std::pair<const char*, const char*> items[] = {
        {"show", "Show Qelvory"}, {"snap", "Take snap  (Ctrl+Shift+S)"}, {"folder", "Open save folder"}, {"quit", "Quit"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fx.tray.built->menu[i].id, items[i].first);
        EXPECT_EQ(fx.tray.built->menu[i].text, items[i].second);
    }

    // The second app shares the first one's folders and config, so it finds the marker the first
    // run wrote.
    fake::FakeApp second;
    second.folders = fx.folders;
    second.ctx.config = &config;
    ASSERT_TRUE(setup_app(second.ctx, DEFAULT_HOTKEY));
    ASSERT_FALSE(second.shell.calls.empty());
    // On a later run, the last shell request setup makes is hiding main.
    EXPECT_EQ(second.shell.calls.back().what, "hide");
    EXPECT_EQ(second.shell.calls.back().label, "main");
}

// What a write killed part-way leaves: the temporaries of our naming, last written before this
// start, in the data folder and the default save folders' month folders. Nothing else goes.
TEST_F(SetupTest, StaleTemporariesOfUnfinishedWritesAreRemovedAtStart) {
    namespace fs = std::filesystem;
    const fs::path data = tmp.path() / "data" / "Qelvory";
    const fs::path month = tmp.path() / "Pictures" / "Qelvory" / "2024-05";
    const fs::path fallback_month = data / "snaps" / "2024-04";
    const fs::path other = tmp.path() / "Pictures" / "Qelvory" / "holiday";
    // put writes a small file and backdates it five minutes. When old is false, the file is left
    // newer than this start, as a write still in progress would be.
    const auto put = [](const fs::path& p, bool old = true) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "partial";
        if (old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
        return p;
    };
    // Stale files are dot-prefixed, hold ".tmp-" followed by a suffix, and sit in the data folder
    // or in a month folder of either default save folder.
    const fs::path stale[] = {put(month / ".snap_2024-05-04_09-07-03-045.png.tmp-Ab3xQz"),
                              put(fallback_month / ".snap_2024-04-01_00-00-00-000.gif.tmp-000001"),
                              put(data / ".page-tokens.json.tmp-k2LmN0"),
                              put(month / ".snap_x.png.tmp-1234-7")};  // the Windows naming
    // Kept files break one rule each: no leading dot, an empty or spaced suffix, a folder not
    // named as a month, a subfolder of a month folder, or a recent write time.
    const fs::path kept[] = {put(month / "snap_2024-05-04_09-07-03-045.png"),
                             put(month / ".hidden-notes"),
                             put(month / ".snap.png.tmp-"),
                             put(month / ".snap.png.tmp-with space"),
                             put(month / "snap.png.tmp-Ab3xQz"),
                             put(other / ".snap.png.tmp-Ab3xQz"),  // not a month folder
                             put(month / "sub" / ".snap.png.tmp-Ab3xQz"),
                             put(month / ".snap_now.png.tmp-Zz9yYy", false)};  // a write under way
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app(fx.ctx, DEFAULT_HOTKEY));
    const std::string err = testing::internal::GetCapturedStderr();
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    // Two of the stale files are in the Pictures month folder, so its log line counts 2.
    EXPECT_NE(err.find("[qelvory] removed 2 temporary files of unfinished writes in " + month.string() + "\n"),
              std::string::npos)
        << err;
}

TEST_F(SetupTest, ADirectoryCountsAsTheMarker) {
    // A directory at the marker's path counts as the marker, so this run is a later one.
    std::filesystem::create_directories(marker());
    ASSERT_TRUE(setup_app(fx.ctx, DEFAULT_HOTKEY));
    EXPECT_TRUE(main_hidden());
}

TEST_F(SetupTest, UnwritableMarkerMeansEveryRunIsFirst) {
    // A file where the marker's folder must be: no rights bypass that.
    std::filesystem::create_directories(marker().parent_path().parent_path());
    { std::ofstream(marker().parent_path()) << "not a folder"; }
    ASSERT_TRUE(setup_app(fx.ctx, DEFAULT_HOTKEY));
    ASSERT_TRUE(setup_app(fx.ctx, DEFAULT_HOTKEY));
    EXPECT_FALSE(main_hidden());
}

TEST_F(SetupTest, TakenHotkeyStopsBeforeTrayAndMarker) {
    // The registration error is returned unchanged, and setup stops before building the tray or
    // writing the marker.
    fx.hotkey.fail_register = "HotKey already registered: Ctrl+Shift+S";
    auto s = setup_app(fx.ctx, DEFAULT_HOTKEY);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "HotKey already registered: Ctrl+Shift+S");
    EXPECT_FALSE(fx.tray.built);
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(SetupTest, NoIconMeansNoTrayButStartUpGoesOn) {
    // Without an icon the tray is skipped with one stderr line, but setup succeeds and still
    // writes the marker.
    config.default_window_icon.reset();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app(fx.ctx, DEFAULT_HOTKEY));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[qelvory] tray failed: no app icon\n");
    EXPECT_FALSE(fx.tray.built);
    EXPECT_TRUE(std::filesystem::exists(marker()));
}

TEST_F(SetupTest, NoDataFolderSkipsTheFirstRunRule) {
    // With no data folder there is no marker to read or write, so main stays shown.
    fx.folders.data_dir.reset();
    ASSERT_TRUE(setup_app(fx.ctx, DEFAULT_HOTKEY));
    EXPECT_FALSE(main_hidden());
}

class HandlersTest : public test::AppFixture {};

TEST_F(HandlersTest, ClosingMainHidesItOtherWindowsClose) {
    WindowEvent close{WindowEvent::Kind::CloseRequested};
    // Closing main is prevented and turned into one hide; "overlay" and "editor" close normally;
    // an Other event adds no call.
    on_main_window_event(fx.ctx, "main", close);
    EXPECT_TRUE(close.prevent_close);
    ASSERT_EQ(fx.shell.calls.size(), 1u);
    EXPECT_EQ(fx.shell.calls[0].what, "hide");
    for (const char* label : {"overlay", "editor"}) {
        WindowEvent e{WindowEvent::Kind::CloseRequested};
        on_main_window_event(fx.ctx, label, e);
        EXPECT_FALSE(e.prevent_close);
    }
    WindowEvent other{WindowEvent::Kind::Other};
    on_main_window_event(fx.ctx, "main", other);
    EXPECT_EQ(fx.shell.calls.size(), 1u);
}

TEST_F(HandlersTest, HotkeyPressStartsACaptureReleaseDoesNot) {
    one_monitor(32, 32);
    // A release is ignored; only a press starts a capture, which sends the frozen picture to the
    // overlay.
    on_hotkey(fx.ctx, DEFAULT_HOTKEY, {1, HotkeyState::Released});
    EXPECT_TRUE(fx.shell.calls.empty());
    on_hotkey(fx.ctx, DEFAULT_HOTKEY, {1, HotkeyState::Pressed});
    ASSERT_EQ(fx.shell.emitted().size(), 1u);
    EXPECT_EQ(fx.shell.emitted()[0].label, "qelvory:frozen");
}

TEST_F(HandlersTest, FailedStartsAreNotified) {
    one_monitor(32, 32);
    // The overlay's show fails, so the hotkey start and both tray starts fail. The notification
    // titles differ by source: "Qelvory hotkey" and "Qelvory". The third notification fails, is
    // not recorded, and does not stop the handler.
    fx.shell.fail_request["show:overlay"] = "cannot show";
    on_hotkey(fx.ctx, DEFAULT_HOTKEY, {1, HotkeyState::Pressed});
    tray_menu_handler(fx.ctx, "snap");
    fx.notifier.fail_with = "no daemon";
    tray_menu_handler(fx.ctx, "snap");  // a failing notification is ignored
    ASSERT_EQ(fx.notifier.shown.size(), 2u);
    EXPECT_EQ(fx.notifier.shown[0], std::make_pair(std::string("Qelvory hotkey"), std::string("Selector failed: cannot show")));
    EXPECT_EQ(fx.notifier.shown[1], std::make_pair(std::string("Qelvory"), std::string("Selector failed: cannot show")));
}

TEST_F(HandlersTest, TrayMenuAndIcon) {
    // "folder" opens the default save folder under Pictures.
    tray_menu_handler(fx.ctx, "folder");
    ASSERT_EQ(fx.opener.opened.size(), 1u);
    EXPECT_EQ(fx.opener.opened[0], tmp.path() / "Pictures" / "Qelvory");

    fx.shell.fail_request["show:main"] = "show failed";
    // The failing show is not recorded, but the focus sent after it is.
    tray_menu_handler(fx.ctx, "show");
    ASSERT_EQ(fx.shell.calls.size(), 1u);
    EXPECT_EQ(fx.shell.calls[0].what, "focus") << "focus is sent after a failed show";
    fx.shell.fail_request.clear();

    // Menu ids are matched exactly, so "Quit" does nothing. A right click and a left double click
    // add no calls; the left down and up together add four.
    for (const char* ignored : {"Quit", "", "other"}) tray_menu_handler(fx.ctx, ignored);
    tray_icon_handler(fx.ctx, {TrayEventKind::Click, TrayButton::Right, TrayButtonState::Up});
    tray_icon_handler(fx.ctx, {TrayEventKind::DoubleClick, TrayButton::Left, TrayButtonState::Up});
    EXPECT_EQ(fx.shell.calls.size(), 1u);
    tray_icon_handler(fx.ctx, {TrayEventKind::Click, TrayButton::Left, TrayButtonState::Down});
    tray_icon_handler(fx.ctx, {TrayEventKind::Click, TrayButton::Left, TrayButtonState::Up});
    EXPECT_EQ(fx.shell.calls.size(), 5u);

    // A second instance adds two shell calls and does not exit the app.
    on_second_instance(fx.ctx, {"/usr/bin/qelvory", "a|b"}, "/tmp");
    EXPECT_EQ(fx.shell.calls.size(), 7u);
    EXPECT_FALSE(fx.shell.exit_code);
    // Only the "quit" menu id sets the exit code, to 0.
    tray_menu_handler(fx.ctx, "quit");
    EXPECT_EQ(fx.shell.exit_code, 0);
}

}  // namespace
}  // namespace qelvory
