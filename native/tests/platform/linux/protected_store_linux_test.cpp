#include "platform/linux/protected_store_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <glib.h>

#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

// The session as the tests set it: which bus (if any) GLib will find, and no X display through
// which it could start one of its own.
class SessionEnv {
public:
    explicit SessionEnv(const fs::path& runtime_dir) {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"}) {
            if (const char* v = std::getenv(name)) saved_[name] = v;
            ::unsetenv(name);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        bus_away();
    }
    ~SessionEnv() {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
        for (auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    void bus_away() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qelvory-test-bus", 1); }
    void use_bus(const std::string& address) { ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1); }

private:
    std::map<std::string, std::string> saved_;
};

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int stdin_fd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The helper ends with the test process, whatever way it goes; the bus must outlive our
    // connection to it, since GLib ends a process whose session bus goes away.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    if (stdin_fd >= 0) dup2(stdin_fd, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A session bus of the test's own, which can start nothing by name: what runs on it is what the
// test started. Optionally a gnome-keyring Secret Service on it, with a login keyring.
class PrivateSession {
public:
    explicit PrivateSession(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir / "home");
        const fs::path config = dir / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (dir / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"}, {});
        ok_ = wait_for([&] { return fs::exists(dir / "bus"); });
    }
    ~PrivateSession() { stop_keyring(); }
    bool ok() const { return ok_; }
    std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }

    bool start_keyring() {
        int password[2];
        if (pipe(password) != 0) return false;
        if (write(password[1], "test", 4) != 4) return false;
        close(password[1]);
        const fs::path run = dir_ / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         {{"HOME", (dir_ / "home").string()},
                          {"XDG_DATA_HOME", (dir_ / "home" / "data").string()},
                          {"XDG_CONFIG_HOME", (dir_ / "home" / "config").string()},
                          {"XDG_RUNTIME_DIR", run.string()},
                          {"DBUS_SESSION_BUS_ADDRESS", address()}},
                         password[0]);
        close(password[0]);
        return wait_for([&] { return has_secret_service(); });
    }
    void stop_keyring() {
        if (keyring_ <= 0) return;
        kill(keyring_, SIGTERM);
        kill(keyring_, SIGCONT);
        waitpid(keyring_, nullptr, 0);
        keyring_ = -1;
        wait_for([&] { return !has_secret_service(); });
    }
    // A keyring that has stopped answering (a hung or swapped-out daemon) and one that answers again.
    void pause_keyring() { kill(keyring_, SIGSTOP); }
    void resume_keyring() { kill(keyring_, SIGCONT); }
    // Locks the login keyring, as a screen lock or an idle time-out does.
    bool lock_keyring() {
        return !bus_send({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"})
                    .empty();
    }

private:
    bool has_secret_service() {
        return bus_send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                         "string:org.freedesktop.secrets"})
                   .find("boolean true") != std::string::npos;
    }
    // Through dbus-send, not GDBus: GDBus in this process would leave the children that the
    // tests fork without its worker thread.
    std::string bus_send(std::vector<std::string> args) {
        args.insert(args.begin(), {"dbus-send", "--bus=" + address(), "--print-reply", "--reply-timeout=3000"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        gchar* out = nullptr;
        gint status = 0;
        std::string text;
        if (g_spawn_sync(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                         nullptr, &out, nullptr, &status, nullptr) &&
            g_spawn_check_wait_status(status, nullptr))
            text = out ? out : "";
        g_free(out);
        return text;
    }

    fs::path dir_;
    bool ok_ = false;
    pid_t keyring_ = -1;
};

bool on_path(const char* program) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
}

struct ProtectedStoreTest : ::testing::Test {
    test::TempDir tmp;
    SessionEnv env{tmp.path()};
    fs::path data = tmp.path() / "Qelvory";
    std::unique_ptr<PrivateSession> session;

    // A session bus with no Secret Service on it: the key goes to the file.
    void SetUp() override {
        if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon not installed";
        session = std::make_unique<PrivateSession>(tmp.path() / "session");
        ASSERT_TRUE(session->ok()) << "private session bus did not start";
        env.use_bus(session->address());
    }
};

using Clock = std::chrono::steady_clock;

TEST_F(ProtectedStoreTest, SealsAndOpensWithAKeyFileOnlyTheUserCanRead) {
    LinuxProtectedStore store(data);
    auto start = std::chrono::steady_clock::now();
    auto sealed = store.protect("delete-token-123");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(sealed) << sealed.error();
    // The bus answers at once that no Secret Service exists; no time-out is waited out.
    EXPECT_LT(took, std::chrono::milliseconds(LinuxProtectedStore::SECRET_SERVICE_TIMEOUT_MS / 2));

    EXPECT_EQ(sealed->find("delete-token-123"), std::string::npos);
    EXPECT_EQ(store.unprotect(*sealed).value(), "delete-token-123");
    EXPECT_NE(store.protect("delete-token-123").value(), *sealed);  // a fresh nonce each time

    const std::string binary("a\0b\xFF", 4);
    for (const std::string& plain : {std::string(), binary, std::string(10000, 'z')})
        EXPECT_EQ(store.unprotect(store.protect(plain).value()).value(), plain);

    struct stat st {};
    ASSERT_EQ(::stat(store.key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(store.key_file(), data / "protected-store.key");

    // A later run reads the same key back.
    LinuxProtectedStore again(data);
    EXPECT_EQ(again.unprotect(*sealed).value(), "delete-token-123");
}

TEST_F(ProtectedStoreTest, AnotherKeyOrADamagedValueCannotBeOpened) {
    LinuxProtectedStore mine(data);
    LinuxProtectedStore other(tmp.path() / "other-user");
    std::string sealed = mine.protect("secret").value();

    EXPECT_FALSE(other.unprotect(sealed));
    std::string flipped = sealed;
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(mine.unprotect(flipped));
    EXPECT_FALSE(mine.unprotect(sealed.substr(0, sealed.size() - 1)));
    std::string other_version = sealed;
    other_version[0] = 2;
    EXPECT_FALSE(mine.unprotect(other_version));
    EXPECT_FALSE(mine.unprotect(""));
    EXPECT_FALSE(mine.unprotect("plain text from an earlier version"));
}

TEST_F(ProtectedStoreTest, KeyFileIsTightenedWhenWidenedAndNeverReplacedWhenDamaged) {
    std::string sealed;
    {
        LinuxProtectedStore store(data);
        sealed = store.protect("x").value();
    }
    fs::path key = data / "protected-store.key";
    ::chmod(key.c_str(), 0644);
    LinuxProtectedStore reread(data);
    EXPECT_EQ(reread.unprotect(sealed).value(), "x");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::ofstream(key, std::ios::trunc) << "short";
    LinuxProtectedStore damaged(data);
    auto r = damaged.protect("y");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("damaged"), std::string::npos) << r.error();
    EXPECT_EQ(test::read_file(key), "short");
}

// A value sealed in another process (a run of the program) with the keyring's key. The process is
// this program started afresh, never a fork: a fork of a process that has used GDBus (any earlier
// test here) inherits its bus state without the worker thread that serves it, and hangs.
constexpr const char* SEAL_DATA_VARIABLE = "QELVORY_TEST_SEAL_DATA";
constexpr const char* SEAL_PLAIN_VARIABLE = "QELVORY_TEST_SEAL_PLAIN";

// Run before main when the program was started to seal: seals, prints the value in hex, and ends.
const bool seal_and_end = [] {
    const char* data = std::getenv(SEAL_DATA_VARIABLE);
    const char* plain = std::getenv(SEAL_PLAIN_VARIABLE);
    if (!data || !plain) return false;
    LinuxProtectedStore store{fs::path(data)};
    auto sealed = store.protect(plain);
    if (!sealed) {
        std::fprintf(stderr, "sealing failed: %s\n", sealed.error().c_str());
        std::_Exit(1);
    }
    for (unsigned char c : *sealed) std::printf("%02x", c);
    std::fflush(stdout);
    std::_Exit(0);
}();

std::string seal_in_child(const fs::path& data, const std::string& plain) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, SEAL_DATA_VARIABLE, data.c_str(), TRUE);
    env = g_environ_setenv(env, SEAL_PLAIN_VARIABLE, plain.c_str(), TRUE);
    gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, nullptr) &&
                     g_spawn_check_wait_status(status, nullptr);
    g_strfreev(env);
    std::string sealed;
    const std::string hex = out ? out : "";
    g_free(out);
    if (!ran) return {};
    for (size_t i = 0; i + 1 < hex.size(); i += 2) sealed.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return sealed;
}

TEST_F(ProtectedStoreTest, TokensSealedWithTheKeyringsKeyOpenAgainOnceTheKeyringIsBack) {
    if (!on_path("gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring not installed";
    ASSERT_TRUE(session->start_keyring()) << "gnome-keyring did not serve secrets";
    const std::string sealed = seal_in_child(data, "delete-token-1");
    ASSERT_FALSE(sealed.empty()) << "sealing with the keyring failed";
    EXPECT_FALSE(fs::exists(data / "protected-store.key")) << "the key belongs in the keyring";

    // The keyring does not answer: reading gives up after the time-out, and no key is made in
    // its place.
    session->pause_keyring();
    LinuxProtectedStore store(data);
    const auto t0 = Clock::now();
    auto away = store.unprotect(sealed);
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error(), LinuxProtectedStore::KEYRING_UNAVAILABLE);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2 * LinuxProtectedStore::SECRET_SERVICE_TIMEOUT_MS));
    EXPECT_FALSE(store.protect("x"));
    EXPECT_FALSE(fs::exists(data / "protected-store.key"));

    // The keyring answers again: the same store asks again and opens the token.
    session->resume_keyring();
    auto back = store.unprotect(sealed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, "delete-token-1");

    // A locked keyring answers at once, without a prompt, and makes no key either.
    ASSERT_TRUE(session->lock_keyring());
    LinuxProtectedStore locked(data);
    for (int i = 0; i < 2; ++i) {
        const auto t0 = Clock::now();
        EXPECT_FALSE(locked.unprotect(sealed));
        EXPECT_FALSE(locked.protect("y"));
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(LinuxProtectedStore::SECRET_SERVICE_TIMEOUT_MS));
    }
    EXPECT_FALSE(fs::exists(data / "protected-store.key"));

    // No Secret Service at all: new values go under a key file, and once the keyring returns,
    // the values sealed before open as well as the new ones.
    session->stop_keyring();
    LinuxProtectedStore without(data);
    auto absent = without.unprotect(sealed);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), LinuxProtectedStore::KEYRING_NOT_RUNNING);
    const std::string later = without.protect("delete-token-2").value();
    EXPECT_TRUE(fs::exists(data / "protected-store.key"));
    EXPECT_EQ(without.unprotect(sealed).error(), LinuxProtectedStore::KEYRING_NOT_RUNNING);
    ASSERT_TRUE(session->start_keyring());
    LinuxProtectedStore both(data);
    EXPECT_EQ(both.unprotect(sealed).value_or("?"), "delete-token-1");
    EXPECT_EQ(both.unprotect(later).value_or("?"), "delete-token-2");
}

}  // namespace
}  // namespace qelvory
