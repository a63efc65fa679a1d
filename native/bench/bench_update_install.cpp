// install_update for a 20 MB signed ZIP served by the local HTTPS feed: check, download, signature
// check, extraction and installer start (a fake launcher). Needs python3, openssl and minisign.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/update.h"
#include "media/base64.h"
#include "platform/fake/fakes.h"

// Declared here so posix_spawn hands the feed server this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qelvory;

// SRC ends in '/', so script names are joined to it by plain concatenation.
const std::string SRC = QELVORY_SOURCE_DIR "/native/tests/update/";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string b64_file(const fs::path& p) {
    const std::string t = slurp(p);
    return base64_encode(std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
}
// True only when the shell's wait status is 0, i.e. the command exited with 0.
bool sh(const std::string& c) { return std::system(c.c_str()) == 0; }

void BM_InstallUpdate20MB(benchmark::State& state) {
    // The pid in the folder name keeps concurrent runs from sharing one feed.
    const fs::path dir = fs::temp_directory_path() / ("qelvory-bench-update-" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    // The order matters: the test CA, then the key pair, then a ZIP of 20971520 random
    // (incompressible) bytes plus a one-line setup script, then its signature pkg.zip.minisig; any
    // failed step skips the benchmark.
    if (!sh("bash " + SRC + "make_test_ca.sh " + dir.string()) ||
        !sh("minisign -G -W -f -p " + dir.string() + "/k.pub -s " + dir.string() + "/k.key >/dev/null") ||
        !sh("head -c 20971520 /dev/urandom > " + dir.string() + "/payload.bin && printf '#!/bin/sh\\n' > " +
            dir.string() + "/setup.exe && cd " + dir.string() + " && python3 -c \"import zipfile; z=zipfile.ZipFile('pkg.zip','w'); "
            "z.write('setup.exe'); z.write('payload.bin'); z.close()\"") ||
        !sh("minisign -S -s " + dir.string() + "/k.key -m " + dir.string() + "/pkg.zip >/dev/null")) {
        state.SkipWithError("cannot prepare the feed (python3, openssl, minisign)");
        return;
    }
    std::vector<std::string> args = {"/usr/bin/python3", SRC + "feed_server.py", (dir / "server.pem").string(),
                                     (dir / "server.key").string(), (dir / "routes.json").string(),
                                     (dir / "port").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // Waits up to 400 x 25 ms = 10 s for the server to write its port.
    for (int i = 0; i < 400 && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The port file's whole content goes into the URL, so it must hold only the number.
    const std::string base = "https://127.0.0.1:" + slurp(dir / "port");
    nlohmann::json manifest = {
        {"version", "0.3.0"},
        {"platforms", {{"linux-x86_64", {{"url", base + "/pkg.zip"}, {"signature", b64_file(dir / "pkg.zip.minisig")}}}}}};
    // routes.json is written only after the port is known, because the manifest's URL carries it.
    std::ofstream(dir / "routes.json") << nlohmann::json{{"/dl/latest.json", {{"body", manifest.dump()}}},
                                                         {"/pkg.zip", {{"file", (dir / "pkg.zip").string()}}}}
                                              .dump();

    fake::FakeApp fx;
    BuiltinAppConfig config;
    config.product_name = "Qelvory";
    config.version = "0.2.0";
    // 0.2.0 here against 0.3.0 in the manifest, so every check offers the update.
    config.semver = SemVer{0, 2, 0, "", ""};
    config.update_endpoints = {base + "/dl/latest.json"};
    config.update_pubkey = b64_file(dir / "k.pub");
    config.update_ca_file = (dir / "ca.pem").string();
    fx.ctx.config = &config;
    // Whatever the install puts under TMPDIR lands in dir/tmp, which each iteration empties
    // outside the timing.
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    for (auto _ : state) {
        auto r = run_install_update(fx.ctx);
        // An error result carries its message; a false value means no update was offered.
        if (!r || !*r) state.SkipWithError(r ? "no update offered" : r.error().c_str());
        state.PauseTiming();
        for (const auto& e : fs::directory_iterator(dir / "tmp")) fs::remove_all(e.path());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(dir / "pkg.zip")));
    // The server is stopped and reaped before its folder is removed.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    unsetenv("TMPDIR");
    fs::remove_all(dir);
}
BENCHMARK(BM_InstallUpdate20MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
