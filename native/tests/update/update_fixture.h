#pragma once
// A local HTTPS feed (Python's http.server behind a CA made for the test), minisign key pairs
// made by Debian's minisign tool, and an application whose updater settings point at the feed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "media/base64.h"
#include "test_support.h"
#include "update/host_commands.h"

namespace qelvory::test {

inline std::string b64_of_file(const std::filesystem::path& p) {
    const std::string text = read_file(p);
    return base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A throw-away CA and a certificate for 127.0.0.1 that it signed, in `dir` (ca.pem, server.pem, server.key).
inline void make_test_ca(const std::filesystem::path& dir) {
    ASSERT_EQ(sh("bash " QELVORY_SOURCE_DIR "/native/tests/update/make_test_ca.sh " + host_path(dir)), 0);
}

struct FeedServer {
    std::filesystem::path dir;
#ifdef _WIN32
    std::string pid;  // the host's process id (Wine starts the host's python3)
#else
    pid_t pid = 0;
#endif
    int port = 0;

    void start(const std::filesystem::path& where) {
        dir = where;
        const std::string src = QELVORY_SOURCE_DIR "/native/tests/update/";
        make_test_ca(dir);
        write_text(dir / "routes.json", "{}");
        const std::string script = src + "feed_server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, host_path(dir / "server.pem"),
                                         host_path(dir / "server.key"), host_path(dir / "routes.json"),
                                         host_path(dir / "port")};
#ifdef _WIN32
        std::string command = "exec";
        for (const auto& a : args) command += " '" + a + "'";
        ASSERT_EQ(sh("(" + command + ") >/dev/null 2>&1 </dev/null & echo $! > '" + host_path(dir / "server.pid") + "'"), 0);
        pid = read_file(dir / "server.pid");
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
#else
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
#endif
        for (int i = 0; i < 200 && !std::filesystem::exists(dir / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port = std::stoi(read_file(dir / "port"));
    }
    void stop() {
#ifdef _WIN32
        if (!pid.empty()) {
            sh("kill " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.05; done");
            pid.clear();
        }
#else
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
#endif
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
    void routes(const nlohmann::json& r) { write_text(dir / "routes.json", r.dump()); }
    std::string ca() const { return (dir / "ca.pem").string(); }
};

struct KeyPair {
    std::filesystem::path pub, sec;
    std::string pub_b64;

    static KeyPair make(const std::filesystem::path& dir, const std::string& name) {
        KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
        EXPECT_EQ(sh("minisign -G -W -f -p " + host_path(k.pub) + " -s " + host_path(k.sec) + " >/dev/null 2>&1"), 0);
        k.pub_b64 = b64_of_file(k.pub);
        return k;
    }
    // The base64 of the signature file for `file`; legacy signs the whole file instead of its hash.
    std::string sign(const std::filesystem::path& file, bool legacy = false) const {
        const std::string sig = host_path(file) + ".minisig";
        EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + host_path(sec) + " -m " + host_path(file) +
                     " -x " + sig + " -t 'qelvory test' >/dev/null 2>&1"),
                  0);
        return b64_of_file(file.string() + ".minisig");
    }
};

// Points the system's temporary folder at `folder` while it lives: TMPDIR on POSIX, TMP (the first
// that GetTempPath reads) on Windows, where the variable is put back as it was.
class TempFolderOverride {
public:
    explicit TempFolderOverride(const std::filesystem::path& folder) {
#ifdef _WIN32
        if (const char* old = std::getenv("TMP")) old_ = old;
        _putenv_s("TMP", folder.string().c_str());
#else
        setenv("TMPDIR", folder.c_str(), 1);
#endif
    }
    ~TempFolderOverride() {
#ifdef _WIN32
        _putenv_s("TMP", old_ ? old_->c_str() : "");
#else
        unsetenv("TMPDIR");
#endif
    }
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace qelvory::test
