/*
 * Tests the Windows single-instance guard. The first copy to acquire an identifier becomes
 * Primary: it holds a mutex named with the "-sim" suffix and a zero-sized top-level window whose
 * class and title carry the "-sic" and "-siw" suffixes. A later process, started through the peer
 * helpers, finds that window and sends its working directory and arguments by WM_COPYDATA, then
 * exits. Each test takes a fresh identifier and checks the result through Win32 lookups or through
 * the Received record that the handler fills. The payload parser is also called directly through
 * handle_copy_data, so its bounds and decoding are checked without a second process.
 */
#include "platform/windows/single_instance_windows.h"

#include <string>
#include <vector>

#include <windows.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {
namespace {

using test::run_peer;

// A name of its own per test, so that runs side by side never meet.
std::string unique_identifier() {
    // The counter is a function-local static, incremented before use, so the first call ends in
    // "-1". Combined with the process id, pid 4120 gives "com.qelvory.test-4120-1", then
    // "com.qelvory.test-4120-2".
    static int serial = 0;
    return "com.qelvory.test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
}

// Lets a test tell "not handled yet" from "handled once": calls counts every invocation, while
// args and cwd keep only the latest one.
struct Received {
    int calls = 0;
    std::vector<std::string> args;
    std::string cwd;
};

// The handler captures r by reference, so r must stay alive for as long as the guard may call the
// handler.
SecondInstanceHandler recorder(Received& r) {
    return [&r](const std::vector<std::string>& args, const std::string& cwd) {
        ++r.calls;
        r.args = args;
        r.cwd = cwd;
    };
}

// Reads the directory as UTF-16 and narrows it, so it compares directly with the UTF-8 cwd the
// handler receives.
std::string current_dir() {
    wchar_t cwd[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    return narrow(cwd);
}

// A second process finds the primary by this exact class and title lookup, so the names must keep
// their suffixes.
TEST(SingleInstanceWindows, GuardWindowHasTheNamesAndStylesPeersLookFor) {
    const std::string id = unique_identifier();
    WindowsSingleInstanceGuard guard;
    Received r;
    ASSERT_EQ(guard.acquire(id, {"prog"}, recorder(r)), InstanceRole::Primary);

    HWND found = FindWindowW(widen(id + "-sic").c_str(), widen(id + "-siw").c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, guard.window());
    // The extended style is compared as an exact bit pattern, so any change to how the window is
    // created must keep it unchanged.
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtrW(found, GWL_EXSTYLE)), 0x080800A0u);
    // The system adds WS_CLIPSIBLINGS to every top-level window.
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtrW(found, GWL_STYLE)) & ~uint32_t{WS_CLIPSIBLINGS}, 0x90000000u);
    // The window counts as visible, yet it measures 0 by 0 and has no parent: it is top-level but
    // takes no area on screen.
    EXPECT_TRUE(IsWindowVisible(found));
    RECT rect{};
    GetWindowRect(found, &rect);
    EXPECT_EQ(rect.right - rect.left, 0);
    EXPECT_EQ(rect.bottom - rect.top, 0);
    EXPECT_EQ(GetParent(found), nullptr);

    // Opening with only SYNCHRONIZE access succeeds only while some process still holds a handle
    // to the named mutex.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, widen(id + "-sim").c_str());
    EXPECT_NE(mutex, nullptr) << "the running copy holds the named mutex";
    if (mutex) CloseHandle(mutex);
}

TEST(SingleInstanceWindows, SecondProcessHandsOverItsDirectoryAndArgumentsThenEnds) {
    const std::string id = unique_identifier();
    WindowsSingleInstanceGuard guard;
    Received r;
    ASSERT_EQ(guard.acquire(id, {"prog"}, recorder(r)), InstanceRole::Primary);

    // An argument with "|" arrives cut in two: the payload's separator is not escaped.
    const auto peer = run_peer({L"single-instance", widen(id), L"--flag", L"a|b", L"caf\u00e9 x"});
    // run_peer waits for the peer to end. PEER_HANDED_OVER is the exit code the peer gives after
    // passing its arguments to the primary.
    ASSERT_TRUE(peer.ended);
    EXPECT_EQ(peer.exit_code, test::PEER_HANDED_OVER);
    ASSERT_EQ(r.calls, 1) << "SendMessage returns only after the running copy handled it";
    EXPECT_EQ(r.cwd, current_dir());
    // The first argument is the peer's own executable path. "café" arrives as the UTF-8 bytes C3
    // A9 after being widened to UTF-16 on the peer's command line.
    const std::vector<std::string> expected{narrow(test::peer_path()), "--flag", "a", "b", "caf\xC3\xA9 x"};
    EXPECT_EQ(r.args, expected);

    // Every later start hands over too.
    EXPECT_EQ(run_peer({L"single-instance", widen(id)}).exit_code, test::PEER_HANDED_OVER);
    // The count reaches 2, so the guard answers every later start, not only the first.
    EXPECT_EQ(r.calls, 2);
}

TEST(SingleInstanceWindows, SecondProcessWaitsWhileTheRunningCopysLoopIsBusy) {
    const std::string id = unique_identifier();
    WindowsSingleInstanceGuard guard;
    Received r;
    ASSERT_EQ(guard.acquire(id, {"prog"}, recorder(r)), InstanceRole::Primary);
    // Unlike run_peer, start_peer returns a process handle without waiting for the peer to end.
    void* peer = test::start_peer({L"single-instance", widen(id)});
    ASSERT_NE(peer, nullptr);
    // The main thread is busy (a GIF recording, say): the hand-over is not handled meanwhile.
    Sleep(3000);
    // A zero timeout only polls. WAIT_TIMEOUT means the peer is still blocked in its send and has
    // not given up.
    EXPECT_EQ(WaitForSingleObject(peer, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the second copy ended unanswered";
    EXPECT_EQ(r.calls, 0);
    // Once finish_peer returns, the peer has ended with the hand-over code and the handler has run
    // exactly once, so the delayed message was delivered, not dropped.
    const auto done = test::finish_peer(peer);
    ASSERT_TRUE(done.ended);
    EXPECT_EQ(done.exit_code, test::PEER_HANDED_OVER);
    EXPECT_EQ(r.calls, 1);
}

// The inner scope destroys the guard first. Its destructor must remove the window and release the
// mutex, or the peer would not report PEER_PRIMARY.
TEST(SingleInstanceWindows, EndedCopyLeavesNothingSoTheNextStartIsPrimary) {
    const std::string id = unique_identifier();
    {
        WindowsSingleInstanceGuard guard;
        Received r;
        ASSERT_EQ(guard.acquire(id, {"prog"}, recorder(r)), InstanceRole::Primary);
    }
    EXPECT_EQ(FindWindowW(widen(id + "-sic").c_str(), nullptr), nullptr);
    EXPECT_EQ(run_peer({L"single-instance", widen(id)}).exit_code, test::PEER_PRIMARY);
    // And a copy of this process can take the place again after the peer ended.
    WindowsSingleInstanceGuard again;
    Received r;
    EXPECT_EQ(again.acquire(id, {"prog"}, recorder(r)), InstanceRole::Primary);
}

TEST(SingleInstanceWindows, MutexWithoutGuardWindowGivesAnIndependentCopy) {
    const std::string id = unique_identifier();
    // The mutex is held with no guard window behind it. The peer sees the name taken but has no
    // window to send to, so it runs as its own copy instead of waiting or exiting.
    HANDLE held = CreateMutexW(nullptr, TRUE, widen(id + "-sim").c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(run_peer({L"single-instance", widen(id)}).exit_code, test::PEER_INDEPENDENT);
    CloseHandle(held);
}

TEST(SingleInstanceWindows, CopyDataMessagesOtherThanTheHandOverAreAnsweredAndIgnored) {
    const std::string id = unique_identifier();
    WindowsSingleInstanceGuard guard;
    Received r;
    ASSERT_EQ(guard.acquire(id, {"prog"}, recorder(r)), InstanceRole::Primary);

    const char payload[] = "C:\\dir|prog";
    // The fields are dwData, cbData and lpData. Tag 7 is answered with 1, yet the handler is not
    // called.
    COPYDATASTRUCT other{7, sizeof payload, const_cast<char*>(payload)};
    EXPECT_EQ(SendMessageW(guard.window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other)), 1);
    EXPECT_EQ(r.calls, 0);

    // The same bytes under tag 1542 reach the handler. The text before the first "|" becomes cwd
    // and the rest becomes the arguments, so "C:\dir|prog" gives cwd "C:\dir" and args {"prog"}.
    COPYDATASTRUCT ours{1542, sizeof payload, const_cast<char*>(payload)};
    EXPECT_EQ(SendMessageW(guard.window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&ours)), 1);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.cwd, "C:\\dir");
    EXPECT_EQ(r.args, std::vector<std::string>{"prog"});
}

TEST(SingleInstanceWindows, PayloadIsReadUpToItsNulWithinTheSentLength) {
    Received r;
    const auto handler = recorder(r);
    // bytes holds the raw payload, size is the byte count passed as if it had been sent, and cwd
    // and args are the expected split.
    struct Case {
        std::string bytes;
        uint32_t size;
        std::string cwd;
        std::vector<std::string> args;
    };
    // The empty payload still calls the handler once, with no arguments, rather than with one
    // empty argument.
    const Case cases[] = {
        {std::string("d|p\0junk|x", 10), 10, "d", {"p"}},        // stops at the NUL
        {"d|p|q", 3, "d", {"p"}},                                 // no NUL: the length bounds it
        {std::string("\0", 1), 1, "", {}},                         // empty payload
        {"\xFF|p", 4, "\xEF\xBF\xBD", {"p"}},                      // invalid UTF-8 replaced
    };
    for (const Case& c : cases) {
        // Resetting r before each case makes calls a per-case count.
        r = {};
        // handle_copy_data is static, so the parser runs here without a window or a second
        // process.
        EXPECT_EQ(WindowsSingleInstanceGuard::handle_copy_data(handler, 1542, c.bytes.data(), c.size), 1);
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.cwd, c.cwd) << c.bytes;
        EXPECT_EQ(r.args, c.args) << c.bytes;
    }
    r = {};
    // An unknown tag (1543) is answered with 1 and never reaches the handler, as with tag 7 over
    // the window.
    EXPECT_EQ(WindowsSingleInstanceGuard::handle_copy_data(handler, 1543, "d|p", 4), 1);
    EXPECT_EQ(r.calls, 0);
}

}  // namespace
}  // namespace qelvory::win
