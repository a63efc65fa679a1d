#pragma once
// A local HTTPS feed (Python's http.server behind a CA made for the test), minisign key pairs
// made by Debian's minisign tool, and an application whose updater settings point at the feed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "media/base64.h"
#include "test_support.h"

extern char** environ;

namespace qelvory::test {

inline int sh(const std::string& command) { return std::system(command.c_str()); }

inline std::string b64_of_file(const std::filesystem::path& p) {
    const std::string text = read_file(p);
    return base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

struct FeedServer {
    std::filesystem::path dir;
    pid_t pid = 0;
    int port = 0;

    void start(const std::filesystem::path& where) {
        dir = where;
        const std::string src = QELVORY_SOURCE_DIR "/native/tests/update/";
        ASSERT_EQ(sh("bash " + src + "make_test_ca.sh " + dir.string()), 0);
        write_text(dir / "routes.json", "{}");
        const std::string script = src + "feed_server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, (dir / "server.pem").string(),
                                         (dir / "server.key").string(), (dir / "routes.json").string(),
                                         (dir / "port").string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 200 && !std::filesystem::exists(dir / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port = std::stoi(read_file(dir / "port"));
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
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
        EXPECT_EQ(sh("minisign -G -W -f -p " + k.pub.string() + " -s " + k.sec.string() + " >/dev/null 2>&1"), 0);
        k.pub_b64 = b64_of_file(k.pub);
        return k;
    }
    // The base64 of the signature file for `file`; legacy signs the whole file instead of its hash.
    std::string sign(const std::filesystem::path& file, bool legacy = false) const {
        const std::string sig = file.string() + ".minisig";
        EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec.string() + " -m " + file.string() +
                     " -x " + sig + " -t 'qelvory test' >/dev/null 2>&1"),
                  0);
        return b64_of_file(sig);
    }
};

}  // namespace qelvory::test
