/*
 * Exercises LinuxSingleInstanceGuard, which lets the first copy of a program become primary by
 * holding a lock file and listening on a Unix socket, and lets later copies hand their working
 * folder and arguments over that socket. Each fixture test points XDG_RUNTIME_DIR at a fresh
 * private temp folder, so the lock and socket paths land there and vanish in TearDown. Hand-overs
 * are served only while GLib's default context runs, so tests start the second copy in a thread or
 * forked process and drive pump_until until it finishes. Other tests cover stale files, foreign
 * users, malformed frames, connection floods, unanswered hand-overs, the runtime-folder choice and
 * the frame header layout.
 */
#include "platform/linux/single_instance_linux.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <fstream>
#include <thread>

#include <poll.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

namespace qelvory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Application id shared by every guard in these tests; the lock and socket file names are built
// from it.
const std::string ID = "com.qelvory.test";

// Creates a unique folder under the system temp path; mkdtemp rewrites the XXXXXX in place in
// tmpl's buffer, so the returned string is the created path.
std::string make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "qelvory-si-XXXXXX").string();
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    return tmpl;  // mkdtemp makes it 0700
}

// Uses lstat, so a symlink reports its own mode rather than its target's.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Runs GLib's default context, where the guard serves hand-overs, until done() holds.
// The deadline only keeps a broken guard from hanging the suite.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // FALSE makes the iteration non-blocking; when nothing was dispatched, a 1 ms sleep keeps
        // the loop from spinning a core.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A socket file with nobody listening, as a killed copy leaves it.
void leave_stale_socket(const std::string& path) {
    // Binding creates the socket file; closing without listen leaves the file behind with nothing
    // accepting, so a later connect to it is refused.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    ASSERT_TRUE(fs::exists(path));
}

// Returns a connected descriptor, or -1 with the socket already closed when nothing accepts at
// path.
int connect_to(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What a raw client reads back: the answer byte, or nullopt on end of stream / error.
std::optional<char> read_answer(int fd) {
    char b = 0;
    // Reads a single byte; recv returning 0 (peer closed) or -1 both map to nullopt.
    const ssize_t n = recv(fd, &b, 1, 0);
    return n == 1 ? std::optional<char>(b) : std::nullopt;
}

// Folds a child's end into one number: its exit code, or 128 plus the signal number when it was
// killed, e.g. SIGKILL (9) gives 137.
int wait_child(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SingleInstanceLinux : public testing::Test {
protected:
    // Saves any existing XDG_RUNTIME_DIR and points it at a fresh 0700 folder, so each test's
    // guard files are kept apart from the user's session and from other tests.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        runtime_ = make_temp_dir();
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        // Some tests chmod the folder; restoring owner rights first lets remove_all enter it, and
        // the error_code overloads keep cleanup from throwing.
        fs::permissions(runtime_, fs::perms::owner_all, ec);
        fs::remove_all(runtime_, ec);
    }

    // These spell out the file names the guard is expected to use in the runtime folder; the first
    // test checks them against the guard's own paths.
    std::string lock_path() const { return runtime_ + "/" + ID + "-sim"; }
    std::string socket_path() const { return runtime_ + "/" + ID + "-sic"; }

    // A primary whose handler records every hand-over.
    void start_primary(LinuxSingleInstanceGuard& guard) {
        // The handler appends each hand-over's cwd and arguments to calls_, which tests inspect
        // after pump_until has let the guard serve it.
        auto role = guard.acquire(ID, {"/usr/bin/qelvory"}, [this](const auto& args, const auto& cwd) {
            calls_.push_back({cwd, args});
        });
        ASSERT_TRUE(role) << role.error();
        ASSERT_EQ(*role, InstanceRole::Primary);
    }

    struct Call {
        std::string cwd;
        std::vector<std::string> args;
    };
    // runtime_ is the temp folder XDG_RUNTIME_DIR names during a test; saved_ holds the previous
    // value, empty when it was unset; calls_ collects hand-overs in arrival order.
    std::string runtime_;
    std::optional<std::string> saved_;
    std::vector<Call> calls_;
};

TEST_F(SingleInstanceLinux, SecondCopyInAnotherProcessHandsOverItsCwdAndArguments) {
    LinuxSingleInstanceGuard primary;
    start_primary(primary);
    EXPECT_EQ(primary.lock_path(), lock_path());
    EXPECT_EQ(primary.socket_path(), socket_path());
    // Both files must be readable and writable by the owner only.
    EXPECT_EQ(mode_of(lock_path()) & 0777, 0600u);
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_path())));
    EXPECT_EQ(mode_of(socket_path()) & 0777, 0600u);

    const std::string child_cwd = make_temp_dir();
    // A separate process lets the second copy take its own working folder through chdir without
    // changing the test's.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit codes: 3 if chdir fails, 4 if the second copy's handler ran (it became primary), 1
        // if acquire failed or gave another role, 0 on hand-over; _exit skips the test framework's
        // exit handlers in the child.
        if (chdir(child_cwd.c_str()) != 0) _exit(3);
        LinuxSingleInstanceGuard second;
        auto role = second.acquire(ID, {"/opt/qelvory/qelvory", "--flag", "a|b"},
                                   [](const auto&, const auto&) { _exit(4); });
        _exit(role && *role == InstanceRole::HandedOver ? 0 : 1);
    }
    int status = -1;
    // The child blocks until the primary answers, and the primary answers only from the main loop,
    // so a plain blocking waitpid here would never return.
    ASSERT_TRUE(pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].cwd, child_cwd);
    // The handler is expected to receive the argument "a|b" as the two arguments "a" and "b".
    EXPECT_EQ(calls_[0].args, (std::vector<std::string>{"/opt/qelvory/qelvory", "--flag", "a", "b"}));
    fs::remove(child_cwd);
}

TEST_F(SingleInstanceLinux, SecondCopyWaitsUntilTheMainLoopHasHandledIt) {
    LinuxSingleInstanceGuard primary;
    start_primary(primary);
    // The second copy runs on another thread of this process, so it shares the working folder
    // checked below.
    auto second = std::async(std::launch::async, [] {
        LinuxSingleInstanceGuard g;
        return g.acquire(ID, {"/bin/q"}, {});
    });
    // The primary's loop is busy elsewhere: the second copy must still be waiting.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    EXPECT_TRUE(calls_.empty());
    ASSERT_TRUE(pump_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
    auto role = second.get();
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::HandedOver);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].args, std::vector<std::string>{"/bin/q"});
    EXPECT_EQ(calls_[0].cwd, fs::current_path().string());
}

// A handler that carries the start out later (behind a capture) keeps the second copy waiting
// past its own return, until it says the start is handled, even when the read time-out has gone by.
TEST_F(SingleInstanceLinux, SecondCopyWaitsUntilAHeldStartIsHandled) {
    LinuxSingleInstanceGuard primary;
    std::function<void()> handled;
    auto role = primary.acquire(ID, {"/usr/bin/qelvory"},
                                [&](const auto&, const auto&, std::function<void()> done) { handled = std::move(done); });
    ASSERT_TRUE(role) << role.error();
    auto second = std::async(std::launch::async, [] {
        LinuxSingleInstanceGuard g;
        return g.acquire(ID, {"/bin/q"}, {});
    });
    // handled is set once the handler has been entered.
    ASSERT_TRUE(pump_until([&] { return bool(handled); }));
    // Longer than a connection may take to deliver its frame: a held one is not dropped for it.
    EXPECT_FALSE(pump_until([&] { return second.wait_for(0s) == std::future_status::ready; },
                            std::chrono::milliseconds(SECOND_INSTANCE_READ_TIMEOUT_MS + 500)));
    // Calling the stored callback is what finally answers the waiting copy.
    handled();
    ASSERT_TRUE(pump_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
    auto got = second.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, InstanceRole::HandedOver);
    handled();  // a second call finds the connection gone and does nothing
}

TEST_F(SingleInstanceLinux, LockHeldWithNoGuardAnsweringRunsIndependently) {
    // Each pass covers one leftover state: no socket file at all, or a socket file nobody listens
    // on.
    for (const bool stale_socket : {false, true}) {
        SCOPED_TRACE(stale_socket ? "stale socket" : "no socket");
        // A separate open file description, so the guard's own flock on the same file fails with
        // LOCK_NB as if another copy held it; O_CLOEXEC keeps it out of forked children.
        const int holder = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        if (stale_socket) leave_stale_socket(socket_path());
        {
            LinuxSingleInstanceGuard g;
            auto role = g.acquire(ID, {"/bin/q"}, {});
            ASSERT_TRUE(role) << role.error();
            EXPECT_EQ(*role, InstanceRole::Independent);
        }
        // An independent copy leaves the files to the lock's holder.
        EXPECT_EQ(fs::exists(socket_path()), stale_socket);
        // Closing releases the lock, and the socket file is removed so the next pass starts clean.
        close(holder);
        fs::remove(socket_path());
    }
}

TEST_F(SingleInstanceLinux, FilesLeftByACrashedCopyDoNotBlockANewPrimary) {
    // A lock file that exists but is not locked, as a crashed copy leaves it; closing at once
    // drops the descriptor.
    close(open(lock_path().c_str(), O_RDWR | O_CREAT, 0600));
    leave_stale_socket(socket_path());
    LinuxSingleInstanceGuard primary;
    start_primary(primary);
    auto second = std::async(std::launch::async, [] {
        LinuxSingleInstanceGuard g;
        return g.acquire(ID, {"/bin/q", "again"}, {});
    });
    ASSERT_TRUE(pump_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
    // value_or(Primary) turns an error into a mismatching role, so the expectation fails instead
    // of throwing on a missing value.
    EXPECT_EQ(second.get().value_or(InstanceRole::Primary), InstanceRole::HandedOver);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].args, (std::vector<std::string>{"/bin/q", "again"}));
}

// A start that cannot take its place says which file is in the way.
TEST_F(SingleInstanceLinux, StartUpFailuresNameTheirFile) {
    {
        // A folder at the socket path that holds a file cannot be unlinked or removed as empty, so
        // clearing the old socket fails with EISDIR.
        fs::create_directory(socket_path());
        std::ofstream(fs::path(socket_path()) / "x") << "a folder that cannot be removed";
        LinuxSingleInstanceGuard g;
        EXPECT_EQ(g.acquire(ID, {"/bin/q"}, {}).error(),
                  "cannot remove the old single-instance socket " + socket_path() + ": Is a directory (os error 21)");
        fs::remove_all(socket_path());
    }
    {
        fs::remove(lock_path());  // made by the try above
        // A folder where the lock file goes makes opening it fail.
        fs::create_directory(lock_path());
        LinuxSingleInstanceGuard g;
        EXPECT_EQ(g.acquire(ID, {"/bin/q"}, {}).error(),
                  "cannot open the single-instance lock " + lock_path() + ": Is a directory (os error 21)");
        fs::remove(lock_path());
    }
    {
        // A 100-character folder name alone makes the socket path exceed the 107 bytes a
        // sockaddr_un path holds besides its terminating NUL: 100 + 1 + 16 for the id + 4 for
        // "-sic" is already 121 before the runtime folder is counted.
        const std::string deep = runtime_ + "/" + std::string(100, 'r');
        fs::create_directory(deep);
        // owner_all gives mode 0700, as private as the fixture's own folder.
        fs::permissions(deep, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
        const std::string socket = deep + "/" + ID + "-sic";
        LinuxSingleInstanceGuard g;
        EXPECT_EQ(g.acquire(ID, {"/bin/q"}, {}).error(),
                  "single-instance socket path too long (" + std::to_string(socket.size()) + " bytes, at most 107): " +
                      socket);
    }
}

TEST_F(SingleInstanceLinux, EndedPrimaryLeavesNoSocketAndTheNextCopyIsPrimaryAgain) {
    {
        LinuxSingleInstanceGuard first;
        start_primary(first);
    }
    // Destroying the guard removed its socket file.
    EXPECT_FALSE(fs::exists(socket_path()));
    LinuxSingleInstanceGuard next;
    start_primary(next);
}

TEST_F(SingleInstanceLinux, FramesAreAnsweredOnlyWhenWholeAndOnlyHandOversReachTheHandler) {
    LinuxSingleInstanceGuard primary;
    start_primary(primary);
    // A well-formed hand-over payload and frame, reused by the cases below.
    const std::string payload = encode_second_instance_payload("/w", {"/bin/q"});
    const std::string frame = encode_second_instance_frame(SECOND_INSTANCE_COPYDATA_ID, payload);
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // sent one after another
        std::optional<char> answer;
        std::size_t calls;
    };
    // Expected outcomes: an unknown id is answered with 1 but not passed to the handler; a frame
    // split over three sends is reassembled and handled; a header whose length bytes are FF FF FF
    // 7F (little-endian 0x7FFFFFFF) gets the connection closed with no answer byte.
    const Case cases[] = {
        {"other id", {encode_second_instance_frame(7, payload)}, char(1), 0},
        {"frame in pieces", {frame.substr(0, 5), frame.substr(5, 10), frame.substr(15)}, char(1), 1},
        {"oversized", {encode_second_instance_frame(SECOND_INSTANCE_COPYDATA_ID, "").substr(0, 8) +
                       std::string("\xFF\xFF\xFF\x7F", 4)},
         std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // calls_ is reset so each case counts only its own hand-overs.
        calls_.clear();
        auto client = std::async(std::launch::async, [&] {
            const int fd = connect_to(socket_path());
            // 99 matches no expected answer, so a failed connect shows up as a mismatch.
            if (fd < 0) return std::optional<char>(char(99));
            for (const auto& piece : c.pieces) {
                send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
                // The pause makes each piece likely to arrive as its own read on the guard's side.
                std::this_thread::sleep_for(20ms);
            }
            auto answer = read_answer(fd);
            close(fd);
            return answer;
        });
        ASSERT_TRUE(pump_until([&] { return client.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(client.get(), c.answer);
        EXPECT_EQ(calls_.size(), c.calls);
    }
}

TEST_F(SingleInstanceLinux, APeerOfAnotherUserIsRefusedUnheard) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    LinuxSingleInstanceGuard primary;
    start_primary(primary);
    // Open the folder and socket up, so only the credential check stands in the way.
    chmod(runtime_.c_str(), 0755);
    chmod(socket_path().c_str(), 0666);
    const std::string frame = encode_second_instance_frame(
        SECOND_INSTANCE_COPYDATA_ID, encode_second_instance_payload("/w", {"/bin/q"}));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child takes uid and gid 65534 so its peer credentials differ from the primary's; the
        // gid is set first, since after setuid the process could no longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = connect_to(socket_path());
        if (fd < 0) _exit(4);
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        // Exit 0 means the guard closed without sending an answer byte; 1 means it answered.
        _exit(read_answer(fd) ? 1 : 0);
    }
    int status = -1;
    ASSERT_TRUE(pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(calls_.empty());
}

TEST_F(SingleInstanceLinux, ASocketOfAnotherUserGetsNoHandOver) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Another user's process listens where our guard's socket would be.
    chmod(runtime_.c_str(), 0777);
    // The pipe tells the parent when the child is listening, so acquire cannot run before the
    // foreign socket exists.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path().c_str());
        // Run as the other user, bind makes a socket file that user owns in the fixture's folder,
        // which mode 0777 briefly allowed.
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) _exit(4);
        const char ok = 1;
        if (write(ready[1], &ok, 1) != 1) _exit(5);
        // Accept one connection and fail the test if a hand-over frame arrives.
        const int c = accept(fd, nullptr, nullptr);
        char b;
        // Exits 0 when accept fails or its connection closes before any byte arrives, 1 if a byte
        // arrives; wait_child below returns only once accept has returned.
        _exit(c >= 0 && recv(c, &b, 1, 0) > 0 ? 1 : 0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    // The folder is private again, so only the socket's owner sets it apart.
    chmod(runtime_.c_str(), 0700);
    // Holding the lock sends the guard to hand over to the socket instead of becoming primary.
    const int holder = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    LinuxSingleInstanceGuard g;
    auto role = g.acquire(ID, {"/bin/q"}, {});
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::Independent);
    close(holder);
    EXPECT_EQ(wait_child(pid), 0);
}

// A child process that floods the socket, tells us through a pipe when it is done, and keeps its
// connections open until it is killed.
pid_t start_flood(const std::string& socket, int connections, std::size_t frame_bytes_each, int& done_fd) {
    // The parent keeps only the read end; the child writes one byte there after making all its
    // connections.
    int done[2];
    if (pipe(done) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        close(done[1]);
        done_fd = done[0];
        return pid;
    }
    close(done[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a failed test must not leave the flood behind
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Raises the child's open-file limit to the connection count plus 64 spare, capped by the hard
    // limit, so it can hold them all; e.g. 1000 connections ask for 1064.
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, connections + 64);
    setrlimit(RLIMIT_NOFILE, &lim);
    std::string frame;
    if (frame_bytes_each > 0) {
        // A frame announcing the largest payload, one byte short of it.
        frame = encode_second_instance_frame(SECOND_INSTANCE_COPYDATA_ID, "").substr(0, 8);
        const std::uint32_t len = SECOND_INSTANCE_MAX_PAYLOAD_BYTES;
        for (int i = 0; i < 4; ++i) frame += static_cast<char>((len >> (8 * i)) & 0xFF);
        frame.resize(frame_bytes_each, 'x');
    }
    std::vector<int> held;
    for (int i = 0; i < connections; ++i) {
        const int fd = connect_to(socket);
        // Stops connecting once the guard no longer accepts, so fewer than connections may be
        // held.
        if (fd < 0) break;
        held.push_back(fd);
        // send may take only part of the frame; the loop resumes from sent until all of it is
        // written.
        for (std::size_t sent = 0; sent < frame.size();) {
            const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // dropped by the running copy
            sent += static_cast<std::size_t>(n);
        }
    }
    const char ok = 1;
    if (write(done[1], &ok, 1) != 1) _exit(2);
    // Sleeps until a signal; the test ends it with SIGKILL, which also closes every held
    // connection.
    pause();
    _exit(0);
}

// A second copy in its own process; its exit status says whether it handed over (0).
pid_t start_second_copy(int give_up_after_s) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // SIGALRM ends a stuck copy after give_up_after_s seconds, which shows as a non-zero
        // status instead of a hang.
        alarm(give_up_after_s);
        LinuxSingleInstanceGuard second;
        // _exit(4) flags the copy becoming primary and receiving a hand-over itself.
        auto role = second.acquire(ID, {"/bin/q", "after-flood"}, [](const auto&, const auto&) { _exit(4); });
        _exit(role && *role == InstanceRole::HandedOver ? 0 : 1);
    }
    return pid;
}

std::size_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

// This process with a small open-file limit, as a session that has used most of its files.
class FileLimit {
public:
    // Lowers only the soft limit, never above the hard one; the destructor restores the saved
    // pair, so the limit lasts for the object's scope.
    explicit FileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lim = saved_;
        lim.rlim_cur = std::min(soft, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(SingleInstanceLinux, AFloodOfIdleConnectionsLeavesFilesCpuAndHandOversToTheRunningCopy) {
    // 256 files for this process against 1000 flood connections: holding one descriptor per
    // connection would run out.
    FileLimit limit(256);
    LinuxSingleInstanceGuard primary;
    start_primary(primary);
    int done = -1;
    const pid_t flood = start_flood(socket_path(), 1000, 0, done);
    ASSERT_GT(flood, 0);
    char b;
    // The done pipe becomes readable once the flood has made its connections; pumping meanwhile
    // lets the guard accept them.
    ASSERT_TRUE(pump_until([&] {
        pollfd p{done, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }));
    ASSERT_EQ(read(done, &b, 1), 1);

    // While the flood's connections stay open, the main loop idles and still has files to spare.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    // Half a second of main-loop iterations while the connections sit idle.
    pump_until([&] { return std::chrono::steady_clock::now() - t0 > 500ms; });
    getrusage(RUSAGE_SELF, &after);
    // Sums user and system time deltas in microseconds; a negative microsecond part is offset by
    // the seconds term, e.g. 1.9 s to 2.1 s gives 1000000 - 800000 = 200000.
    const auto cpu_us = (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec -
                         before.ru_stime.tv_sec) * 1000000L +
                        (after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                        (after.ru_stime.tv_usec - before.ru_stime.tv_usec);
    EXPECT_LT(cpu_us, 250000) << "the running copy is busy while nothing happens";
    const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0) << "no file left for a capture";
    if (file >= 0) close(file);

    // The second copy gets 5 s before its alarm, but must finish within 2 s while the flood's
    // connections are still open.
    const pid_t second = start_second_copy(5);
    int status = -1;
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] { return waitpid(second, &status, WNOHANG) == second; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].args, (std::vector<std::string>{"/bin/q", "after-flood"}));
    // Killing the flood closes its connections; waiting reaps it.
    kill(flood, SIGKILL);
    wait_child(flood);
    close(done);
}

TEST_F(SingleInstanceLinux, ConnectionsHoldingHugeUnfinishedFramesCostBoundedMemory) {
    LinuxSingleInstanceGuard primary;
    start_primary(primary);
    // Restart the peak count, so only what the flood costs is measured.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Used only in the peak check, which the sanitizer build compiles out.
    [[maybe_unused]] const std::size_t base_kib = peak_rss_kib();
    int done = -1;
    const pid_t flood =
        start_flood(socket_path(), 12, SECOND_INSTANCE_FRAME_HEADER_BYTES + SECOND_INSTANCE_MAX_PAYLOAD_BYTES - 1, done);
    ASSERT_GT(flood, 0);
    char b;
    // 192 MiB through the socket: on a busy machine that takes a while.
    ASSERT_TRUE(pump_until(
        [&] {
            pollfd p{done, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        },
        120s));
    ASSERT_EQ(read(done, &b, 1), 1);
    // Gives the guard 200 ms to read what is still queued before memory is measured.
    pump_until([] { return false; }, 200ms);
    // Unbounded, the 12 frames would hold 192 MiB. AddressSanitizer keeps freed blocks in
    // quarantine, so peak memory says nothing in that build.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(peak_rss_kib() - base_kib, 100u * 1024) << "peak memory grew by " << (peak_rss_kib() - base_kib) << " KiB";
#endif

    const pid_t second = start_second_copy(5);
    int status = -1;
    ASSERT_TRUE(pump_until([&] { return waitpid(second, &status, WNOHANG) == second; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(calls_.size(), 1u);
    kill(flood, SIGKILL);
    wait_child(flood);
    close(done);
}

// A copy that holds the lock and the socket, but closes each connection unanswered or never answers.
TEST_F(SingleInstanceLinux, AHandOverThatIsNotAnsweredFailsWithAClearText) {
    struct Case {
        const char* name;
        bool answer_never;
        std::string text;
    };
    const Case cases[] = {
        {"closed unanswered", false, "the running copy closed the hand-over on " + socket_path() + " without handling it"},
        {"never answered", true, "the running copy did not answer the hand-over on " + socket_path() + " within 10 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test itself plays the running copy: it holds the lock and listens on the socket, so
        // acquire hands over to it.
        const int holder = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path().c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        auto server = std::async(std::launch::async, [&] {
            const int conn = accept(listener, nullptr, nullptr);
            char buf[256];
            // Reads the hand-over frame, up to 256 bytes, but never sends an answer.
            recv(conn, buf, sizeof buf, 0);
            // Sleeping past the hand-over time-out makes the client give up before the close.
            if (c.answer_never) std::this_thread::sleep_for(std::chrono::milliseconds(SECOND_INSTANCE_HAND_OVER_TIMEOUT_MS + 2000));
            close(conn);
        });
        const auto t0 = std::chrono::steady_clock::now();
        LinuxSingleInstanceGuard g;
        auto role = g.acquire(ID, {"/bin/q"}, {});
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_FALSE(role) << "reported as handed over";
        EXPECT_EQ(role.error(), c.text);
        // The failure must come within the time-out plus 1.5 s, not after the server's longer
        // sleep.
        EXPECT_LT(took, std::chrono::milliseconds(SECOND_INSTANCE_HAND_OVER_TIMEOUT_MS + 1500));
        // Waits for the server thread before the socket and lock are released for the next case.
        server.get();
        close(listener);
        // The socket file stays after close, so it is unlinked to let the next case bind again.
        unlink(socket_path().c_str());
        close(holder);
    }
}

TEST(RuntimeDir, UsesXdgRuntimeDirOnlyWhenPrivateElseAPrivateFallback) {
    const std::string base = make_temp_dir();
    // The expected fallback is a per-user folder under base, named with the effective uid.
    const std::string fallback = base + "/qelvory-" + std::to_string(geteuid());
    const std::string priv = base + "/private";
    const std::string open_dir = base + "/open";
    fs::create_directory(priv);
    fs::create_directory(open_dir);
    chmod(priv.c_str(), 0700);
    chmod(open_dir.c_str(), 0755);

    struct Case {
        const char* xdg;
        std::string expected;
    };
    // Only the 0700 folder is used as given; unset, empty, a 0755 folder and a missing path all
    // fall back.
    const Case cases[] = {
        {priv.c_str(), priv},
        {nullptr, fallback},
        {"", fallback},
        {open_dir.c_str(), fallback},
        {"/nonexistent/run", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        // Removing the empty fallback first makes each case create it anew, so the mode check
        // covers that creation.
        fs::remove(fallback);
        auto dir = resolve_runtime_dir(c.xdg, base);
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, c.expected);
        EXPECT_EQ(mode_of(*dir) & 0777, 0700u);
    }
    fs::remove_all(base);
}

TEST(RuntimeDir, RefusesAFallbackThatIsNotPrivate) {
    const std::string base = make_temp_dir();
    const std::string fallback = base + "/qelvory-" + std::to_string(geteuid());
    const std::string elsewhere = make_temp_dir();

    fs::create_directory(fallback);
    chmod(fallback.c_str(), 0755);  // made by someone else's hand in a shared folder
    // The 0755 fallback is refused with an error naming it instead of being used.
    auto dir = resolve_runtime_dir(nullptr, base);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), fallback + " is not a folder of this user with mode 0700");

    fs::remove(fallback);
    fs::create_directory_symlink(elsewhere, fallback);  // a private folder, but behind a link
    EXPECT_FALSE(resolve_runtime_dir(nullptr, base));

    fs::remove_all(base);
    fs::remove_all(elsewhere);
}

TEST(SecondInstanceFrame, HeaderIsLittleEndianIdThenLength) {
    // 1542 is 0x0606, so the id takes 8 bytes, low byte first, as 06 06 and six zeros; the length
    // 2 follows in 4 bytes as 02 and three zeros; then the payload "ab", 14 bytes in all.
    EXPECT_EQ(encode_second_instance_frame(1542, "ab"),
              std::string("\x06\x06\0\0\0\0\0\0\x02\0\0\0ab", 14));
}

}  // namespace
}  // namespace qelvory
