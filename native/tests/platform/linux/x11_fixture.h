#pragma once
// Private X servers for the tests of the X11 and GTK ports: each test starts servers of its own,
// so that parallel tests neither see each other's windows nor fight over grabs and the clipboard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/web_memory.h"

// Every X header the tests use, here: after Xlib's Status macro is undone, none can follow.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace qelvory::x11_testing {

using Clock = std::chrono::steady_clock;

inline bool on_path(const char* program) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
}

// An X server started for one test; the display number comes back through -displayfd.
class XServer {
public:
    static std::unique_ptr<XServer> start(const std::string& program, std::vector<std::string> args) {
        if (!on_path(program.c_str())) return nullptr;
        int fds[2];
        if (pipe(fds) != 0) return nullptr;
        args.insert(args.begin(), {"-displayfd", std::to_string(fds[1]), "-nolisten", "tcp"});
        pid_t pid = fork();
        if (pid == 0) {
            // A test that crashes must not leave its server behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        auto server = std::unique_ptr<XServer>(new XServer(pid));
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline && poll(&p, 1, 100) >= 0) {
            char c;
            if (p.revents & POLLIN) {
                if (read(fds[0], &c, 1) != 1) break;
                if (c == '\n') break;
                number += c;
            } else if (p.revents & (POLLHUP | POLLERR)) {
                break;
            }
        }
        close(fds[0]);
        if (number.empty()) return nullptr;
        server->name_ = ":" + number;
        return server;
    }
    ~XServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

    // Runs an X client program against this server and waits for it.
    bool run(std::vector<std::string> argv) const {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", name_.c_str(), TRUE);
        gint status = -1;
        gboolean ok = g_spawn_sync(nullptr, args.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                   nullptr, &status, nullptr);
        g_strfreev(env);
        return ok && g_spawn_check_wait_status(status, nullptr);
    }

private:
    explicit XServer(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    std::string name_;
};

inline std::unique_ptr<XServer> start_xvfb(const std::string& screen, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-screen", "0", screen};
    args.insert(args.end(), extra.begin(), extra.end());
    return XServer::start("Xvfb", args);
}

inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && Clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
    return done();
}

inline void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

// Runs a client whose answer needs this process's main loop (a clipboard read), pumping it meanwhile.
inline std::string run_pumping(const XServer& server, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", server.name().c_str(), TRUE);
    GPid pid;
    gint out_fd = -1;
    gboolean ok = g_spawn_async_with_pipes(nullptr, args.data(), env,
                                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                           nullptr, &pid, nullptr, &out_fd, nullptr, nullptr);
    g_strfreev(env);
    if (!ok) return {};
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
    std::string out;
    bool exited = false;
    pump_until([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        if (!exited && waitpid(pid, nullptr, WNOHANG) == pid) exited = true;
        return exited && n == 0;
    }, 10000);
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(out_fd);
    return out;
}

class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display ($DISPLAY unset)";
        // As the program opens it: with no GL driver, which GDK would otherwise load for each display.
        static const bool gtk_ready = web_memory::init_toolkit();
        if (!gtk_ready) GTEST_SKIP() << "GTK cannot open $DISPLAY";
        if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb not installed";
    }

    // Servers live until TearDown, after every connection to them has been closed: Xlib ends
    // the process when a server goes away under an open connection.
    const XServer* keep(std::unique_ptr<XServer> server) {
        servers_.push_back(std::move(server));
        return servers_.back().get();
    }
    const XServer* xvfb(const std::string& screen, std::vector<std::string> extra = {}) {
        return keep(start_xvfb(screen, std::move(extra)));
    }

    // A new private server of that screen size and a GDK connection to it (nullptr when either failed).
    struct ServerAndDisplay {
        const XServer* server;
        GdkDisplay* display;
    };
    ServerAndDisplay gdk_on_new_server(const std::string& screen) {
        const XServer* server = xvfb(screen);
        return {server, server ? open_gdk(*server) : nullptr};
    }
    // A GDK connection to a private server; closed before the server stops.
    GdkDisplay* open_gdk(const XServer& server) {
        GdkDisplay* d = gdk_display_open(server.name().c_str());
        if (d) gdk_displays_.push_back(d);
        return d;
    }
    Display* open_x(const XServer& server) {
        Display* d = XOpenDisplay(server.name().c_str());
        if (d) x_displays_.push_back(d);
        return d;
    }
    // A client left running (a tray host) until TearDown.
    bool spawn(const XServer& server, std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", server.name().c_str(), TRUE);
        GPid pid;
        gboolean ok = g_spawn_async(nullptr, args.data(), env,
                                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, &pid, nullptr);
        g_strfreev(env);
        if (ok) clients_.push_back(pid);
        return ok;
    }

    void TearDown() override {
        for (GPid pid : clients_) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        clients_.clear();
        for (Display* d : x_displays_) XCloseDisplay(d);
        for (GdkDisplay* d : gdk_displays_) gdk_display_close(d);
        x_displays_.clear();
        gdk_displays_.clear();
        servers_.clear();
    }

private:
    std::vector<GPid> clients_;
    std::vector<std::unique_ptr<XServer>> servers_;
    std::vector<Display*> x_displays_;
    std::vector<GdkDisplay*> gdk_displays_;
};

}  // namespace qelvory::x11_testing
