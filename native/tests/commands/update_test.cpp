// The update commands against a real HTTPS feed on 127.0.0.1 with real minisign signatures.
#include <zip.h>

#include <atomic>
#include <future>
#include <thread>

#include "commands/dispatch.h"
#include "commands/update.h"
#include "update/update_fixture.h"

namespace qelvory::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class UpdateFeed : public AppFixture {
protected:
    // Suite-wide state, made once in SetUpTestSuite: the directory is on the heap so
    // TearDownTestSuite can stop the server before deleting the folder it serves from.
    static inline TempDir* shared = nullptr;
    static inline FeedServer server;
    static inline KeyPair key, other_key;

    static void SetUpTestSuite() {
        shared = new TempDir();
        server.start(shared->path());
        // Signatures from "release" match the configured public key, and "other" gives correct
        // signatures made with the wrong key.
        key = KeyPair::make(shared->path(), "release");
        other_key = KeyPair::make(shared->path(), "other");
    }
    static void TearDownTestSuite() {
        server.stop();
        delete shared;
    }

    fs::path temp;
    std::optional<TempFolderOverride> temp_folder;

    // Each test starts at version 0.2.0, so 0.3.0 counts as newer. The CA file makes the test
    // server trusted, and update folders are made under temp. The argument "a b" checks that
    // relaunch arguments keep a space inside one argument.
    UpdateFeed() {
        config.product_name = "Qelvory";
        config.version = "0.2.0";
        config.semver = SemVer{0, 2, 0, "", ""};
        config.update_endpoints = {server.url("/dl/latest.json")};
        config.update_pubkey = key.pub_b64;
        config.update_ca_file = server.ca();
        temp = tmp.path() / "tmp";
        fs::create_directories(temp);
        temp_folder.emplace(temp);
        fx.ctx.program_args = {"/usr/bin/qelvory", "--from", "a b"};
    }

    // Serves the manifest at the feed path with the given HTTP status.
    void feed(const json& manifest, int status = 200) {
        server.routes({{"/dl/latest.json", {{"status", status}, {"body", manifest.dump()}}}});
    }
    // Passes a route object to the server as it is, for replies that feed cannot build, plus any
    // extra routes.
    void feed_raw(json route, json extra = json::object()) {
        extra["/dl/latest.json"] = std::move(route);
        server.routes(extra);
    }
    // A package file served at /pkg with the manifest offering it as 0.3.0.
    void offer(const fs::path& package, const std::string& signature) {
        // Offers the package under the platforms key "linux-x86_64", which must match exactly.
        json m = {{"version", "0.3.0"},
                  {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
        server.routes({{"/dl/latest.json", {{"body", m.dump()}}}, {"/pkg", {{"file", host_path(package)}}}});
    }
    fs::path package_file(const std::string& name, const std::string& bytes) {
        const fs::path p = tmp.path() / name;
        write_text(p, bytes);
        return p;
    }
    fs::path zip_file(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
        const fs::path p = tmp.path() / name;
        int err = 0;
        zip_t* z = zip_open(p.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        // libzip reads the buffers when the archive closes, so they live until then.
        std::vector<std::string> contents;
        contents.reserve(entries.size());
        for (const auto& [n, content] : entries) {
            const std::string& copy = contents.emplace_back(content);
            zip_source_t* s = zip_source_buffer(z, copy.data(), copy.size(), 0);
            zip_file_add(z, n.c_str(), s, ZIP_FL_ENC_UTF_8);
        }
        zip_close(z);
        return p;
    }
    // Lists only the entries directly under temp, where each install attempt makes its folder.
    std::vector<fs::path> update_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(temp)) out.push_back(e.path());
        return out;
    }
    Result<std::optional<std::string>> check() { return run_check_update(fx.ctx); }
    Result<bool> install() { return run_install_update(fx.ctx); }
};

// The flat manifest form, with url and signature at the top level and no platforms object.
json release(const std::string& version) {
    return {{"version", version}, {"url", "https://127.0.0.1/pkg.zip"}, {"signature", "c2ln"}};
}

TEST_F(UpdateFeed, StatusRules) {
    // 204 means no update, answered as nullopt.
    feed_raw({{"status", 204}});
    ASSERT_TRUE(check());
    EXPECT_EQ(*check(), std::nullopt);
    feed(release("0.3.0"), 404);
    // 404 and 500 give the same generic message.
    EXPECT_EQ(check().error(), "Could not fetch a valid release JSON from the remote");
    feed(release("0.3.0"), 500);
    EXPECT_EQ(check().error(), "Could not fetch a valid release JSON from the remote");
    feed_raw({{"body", "<html><body>maintenance</body></html>"}, {"type", "text/html"}});
    EXPECT_EQ(check().error(), "error decoding response body");
    // The body is padded with 4000 spaces so the route's reset_after setting cuts the connection
    // before the body ends, which gives the body error that names the URL.
    feed_raw({{"body", json(release("0.3.0")).dump() + std::string(4000, ' ')}, {"reset_after", 20}});
    EXPECT_EQ(check().error(), "request or response body error for url (" + server.url("/dl/latest.json") + ")");
}

TEST_F(UpdateFeed, SendsAcceptAndUserAgent) {
    // The old log is removed so the file holds this request's line alone and parses as one JSON
    // value.
    fs::remove(server.dir / "routes.json.log");
    feed_raw({{"status", 204}});
    ASSERT_TRUE(check());
    const json line = json::parse(read_file(server.dir / "routes.json.log"));
    EXPECT_EQ(line["path"], "/dl/latest.json");
    EXPECT_EQ(line["accept"], "application/json");
    // The user agent carries the configured version.
    EXPECT_EQ(line["user_agent"], "qelvory-updater/0.2.0");
}

TEST_F(UpdateFeed, RequestFailuresNameTheUrl) {
    config.update_endpoints = {"https://qelvory-feed.invalid/dl/latest.json"};
    // A .invalid host never resolves, so sending fails, and the message names the URL.
    EXPECT_EQ(check().error(), "error sending request for url (https://qelvory-feed.invalid/dl/latest.json)");
    // Without the test CA the feed's certificate is not trusted.
    config.update_endpoints = {server.url("/dl/latest.json")};
    // Pointing at a CA file that does not exist makes the server's certificate untrusted, which
    // gives the same send error.
    config.update_ca_file = (server.dir / "server.pem").string() + ".missing";
    EXPECT_EQ(check().error(), "error sending request for url (" + server.url("/dl/latest.json") + ")");
    config.update_endpoints.clear();
    // With no endpoints the call fails with its own message.
    EXPECT_EQ(check().error(), "Updater does not have any endpoints set.");
}

TEST_F(UpdateFeed, ManifestVersions) {
    struct Case {
        json doc;
        // Example: "v0.3.0" and "vv0.3.0" both give "0.3.0". "0.2.0+1" counts as newer than 0.2.0,
        // while "0.2.0-rc.1" and "0.1.9" do not.
        std::optional<std::string> answer;  // nullopt with error empty: null
        std::string error;
    };
    const json platforms = {{"linux-x86_64", {{"url", "https://127.0.0.1/p.zip"}, {"signature", "c2ln"}}}};
    const std::vector<Case> cases = {
        {{{"version", "v0.3.0"}, {"platforms", platforms}}, "0.3.0", ""},
        {{{"version", "vv0.3.0"}, {"platforms", platforms}}, "0.3.0", ""},
        {{{"name", "0.3.0"}, {"platforms", platforms}}, "0.3.0", ""},
        {{{"version", "0.2.0+1"}, {"platforms", platforms}}, "0.2.0+1", ""},
        {{{"version", "0.3.0-beta"}, {"platforms", platforms}}, "0.3.0-beta", ""},
        {{{"version", "0.2.0"}, {"platforms", platforms}, {"notes", "same"}}, std::nullopt, ""},
        {{{"version", "0.2.0-rc.1"}, {"platforms", platforms}}, std::nullopt, ""},
        {{{"version", "0.1.9"}, {"platforms", platforms}}, std::nullopt, ""},
        {{{"version", 3}, {"platforms", platforms}}, std::nullopt, "invalid type: integer `3`, expected a string"},
        {{{"version", "0.3.0"}, {"name", "0.3.0"}, {"platforms", platforms}}, std::nullopt, "duplicate field `version`"},
        {{{"platforms", platforms}}, std::nullopt, "missing field `version`"},
        {release("0.3.0"), "0.3.0", ""},
        {{{"version", "0.3.0"}, {"url", "https://127.0.0.1/p.zip"}}, std::nullopt,
         "the `signature` field was not set on the updater response"},
        {{{"version", "0.3.0"}, {"signature", "c2ln"}}, std::nullopt, "the `url` field was not set on the updater response"},
        {{{"version", "0.3.0"}, {"pub_date", "2025-01-01T00:00:00Z"}, {"platforms", platforms}}, "0.3.0", ""},
        {{{"version", "0.3.0"}, {"pub_date", "2025-01-01T10:00:00.5+02:00"}, {"platforms", platforms}}, "0.3.0", ""},
        {{{"version", "0.3.0"}, {"pub_date", nullptr}, {"platforms", platforms}}, "0.3.0", ""},
    };
    // "name" stands in for "version", but giving both is a duplicate. The flat form needs both url
    // and signature, and pub_date may be a full timestamp with an offset, or null.
    for (const Case& c : cases) {
        feed(c.doc);
        auto r = check();
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.doc.dump() << ": " << r.error();
            EXPECT_EQ(*r, c.answer) << c.doc.dump();
        } else {
            ASSERT_FALSE(r) << c.doc.dump();
            EXPECT_EQ(r.error(), c.error) << c.doc.dump();
        }
    }
}

TEST_F(UpdateFeed, RejectedDocuments) {
    const json platforms = {{"linux-x86_64", {{"url", "https://127.0.0.1/p.zip"}, {"signature", "c2ln"}}}};
    feed({{"version", "V0.3.0"}, {"platforms", platforms}});
    // An upper-case "V" is not stripped, so the version does not parse.
    EXPECT_FALSE(check());  // only a lower-case "v" is removed
    // A date without a time is not a valid pub_date.
    feed({{"version", "0.3.0"}, {"pub_date", "2025-01-01"}, {"platforms", platforms}});
    EXPECT_TRUE(check().error().starts_with("invalid value for `pub_date`: ")) << check().error();
    // A literal duplicate member is a duplicate too, though a JSON object keeps only one of them.
    feed_raw({{"body", R"({"version":"0.3.0","version":"0.4.0","url":"https://127.0.0.1/p","signature":"c2ln"})"}});
    EXPECT_EQ(check().error(), "duplicate field `version`");
}

TEST_F(UpdateFeed, PlatformKeyMustMatchExactly) {
    const std::string missing =
        "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object";
    const json entry = {{"url", "https://127.0.0.1/p.zip"}, {"signature", "c2ln"}};
    // Neither another platform nor a longer name that starts with the same key is accepted.
    feed({{"version", "0.3.0"}, {"platforms", {{"windows-x86_64", entry}, {"linux-x86_64-deb", entry}}}});
    EXPECT_EQ(check().error(), missing);
    // Also when the release is not newer.
    feed({{"version", "0.1.0"}, {"platforms", {{"Linux-x86_64", entry}}}});
    EXPECT_EQ(check().error(), missing);
}

TEST_F(UpdateFeed, NoNewerReleaseInstallsNothing) {
    feed(release("0.2.0"));
    auto r = install();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    // Nothing newer means no download: no update folder is made and nothing is launched.
    EXPECT_TRUE(update_folders().empty());
    EXPECT_TRUE(fx.launcher.launched.empty());
}

TEST_F(UpdateFeed, SignedZipStartsItsInstallerWithTheRelaunchArguments) {
    // Covers both signature forms that KeyPair::sign can make.
    for (bool legacy : {false, true}) {
        fx.launcher.launched.clear();
        const fs::path zip = zip_file("pkg.zip", {{"readme.txt", "hi"}, {"setup.exe", "#!/bin/sh\n"}});
        offer(zip, key.sign(zip, legacy));
        auto r = install();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(*r);
        ASSERT_EQ(fx.launcher.launched.size(), 1u);
        const auto& l = fx.launcher.launched[0];
        const fs::path folder = fs::path(l.file).parent_path();
        EXPECT_EQ(folder.parent_path(), temp);
        const std::string name = folder.filename().string();
        EXPECT_TRUE(name.starts_with("Qelvory-0.3.0-updater-")) << name;
        // The folder is the product, version and "-updater-" followed by exactly 6 more
        // characters.
        EXPECT_EQ(name.size(), std::string("Qelvory-0.3.0-updater-").size() + 6);
        EXPECT_EQ(fs::path(l.file).filename(), "setup.exe");
        EXPECT_EQ(read_file(l.file), "#!/bin/sh\n");
        // The installer gets /P /UPDATE /R /ARGS, then the program arguments after the first, with
        // "a b" kept as one argument.
        EXPECT_EQ(l.parameters, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--from", "a b"}));
    }
}

TEST_F(UpdateFeed, SignedExecutableIsWrittenUnderTheInstallerName) {
    const fs::path exe = package_file("setup.bin", "MZ\x90\x00 rest of an installer");
    offer(exe, key.sign(exe));
    auto r = install();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(fx.launcher.launched.size(), 1u);
    // A package that is not an archive is written as "<product>-<version>-installer.exe" with the
    // downloaded bytes unchanged.
    EXPECT_EQ(fs::path(fx.launcher.launched[0].file).filename(), "Qelvory-0.3.0-installer.exe");
    EXPECT_EQ(read_file(fx.launcher.launched[0].file), read_file(exe));

    // A failed start deletes the installer written from the package; the folder stays.
    fx.launcher.launched.clear();
    fx.launcher.fail_with = "Permission denied (os error 13)";
    // Old folders are cleared so the count below sees only this attempt's folder.
    for (const auto& f : update_folders()) fs::remove_all(f);
    EXPECT_EQ(install().error(), "Permission denied (os error 13)");
    ASSERT_EQ(update_folders().size(), 1u);
    // A failed start returns the launcher's error, and the installer file is deleted but its
    // folder is kept.
    EXPECT_TRUE(fs::is_empty(update_folders()[0]));
}

TEST_F(UpdateFeed, SignatureFailuresWriteNothing) {
    const fs::path zip = zip_file("pkg.zip", {{"setup.exe", "x"}});
    struct Case {
        std::string signature;
        std::string error;
    };
    // Signs the copy, then flips one bit of its middle byte, so the signature matches the original
    // bytes and not the ones served.
    const std::string changed = [&] {
        const fs::path copy = package_file("changed.zip", read_file(zip));
        std::string sig = key.sign(copy);
        std::string bytes = read_file(copy);
        bytes[bytes.size() / 2] ^= 1;
        write_text(copy, bytes);
        return sig;
    }();
    // Base64 of bytes that are not UTF-8 text, so the decoded signature cannot be read as text.
    const std::string not_utf8 = base64_encode(std::vector<uint8_t>{0xff, 0xfe, 0x41});
    // Wrong key in both forms, a bad base64 symbol, non-UTF-8 content and content that decodes but
    // is not minisign data; only prefixes are compared.
    const std::vector<Case> cases = {
        {other_key.sign(zip), "The signature was created with a different key than the one provided"},
        {other_key.sign(zip, true), "The signature was created with a different key than the one provided"},
        {"@@@@", "Invalid symbol 64, offset 0."},
        {not_utf8, "The signature " + not_utf8 + " could not be decoded, please check if it is a valid base64 string."},
        {base64_encode(std::vector<uint8_t>{'o', 'n', 'e'}), "Invalid encoding in minisign data"},
    };
    for (const Case& c : cases) {
        offer(zip, c.signature);
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    // The changed package is served with the signature of the original.
    offer(tmp.path() / "changed.zip", changed);
    EXPECT_EQ(install().error(), "The signature verification failed");
    // A failed signature check writes no folder and launches nothing.
    EXPECT_TRUE(update_folders().empty());
    EXPECT_TRUE(fx.launcher.launched.empty());
}

TEST_F(UpdateFeed, PackageKinds) {
    struct Case {
        fs::path package;
        std::string error;
    };
    const std::vector<Case> cases = {
        {package_file("one.bin", "P"), "invalid updater binary format"},
        {package_file("pk12.bin", std::string("PK\x01\x02 not a zip", 14)), "invalid updater binary format"},
        {zip_file("readme.zip", {{"readme.txt", "hello"}}), "binary for the current target not found in the archive"},
        {zip_file("upper.zip", {{"setup.EXE", "x"}}), "binary for the current target not found in the archive"},
    };
    for (const Case& c : cases) {
        offer(c.package, key.sign(c.package));
        EXPECT_EQ(install().error(), c.error) << c.package;
    }
    EXPECT_TRUE(fx.launcher.launched.empty());
    // The archive's files stay in its folder.
    bool readme_left = false;
    // A failed archive install still leaves what it extracted in its folder.
    for (const auto& f : update_folders()) readme_left |= fs::exists(f / "readme.txt");
    EXPECT_TRUE(readme_left);
}

TEST_F(UpdateFeed, ArchiveEntriesOutsideTheFolderAreRefused) {
    // A parent step, an absolute path, a nested escape, a drive-relative name and a backslash
    // parent step are each refused.
    for (const std::string bad : {"../x.exe", "/abs.exe", "sub/../../x.exe", "C:x.exe", "..\\x.exe"}) {
        for (const auto& f : update_folders()) fs::remove_all(f);
        const fs::path zip = zip_file("slip.zip", {{"setup.exe", "x"}, {bad, "evil"}});
        offer(zip, key.sign(zip));
        auto r = install();
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("the archive holds an entry outside its folder")) << r.error();
        EXPECT_FALSE(fs::exists(temp / "x.exe"));
        EXPECT_FALSE(fs::exists("/abs.exe"));
        ASSERT_EQ(update_folders().size(), 1u);
        // The check runs before anything is extracted, so even the valid setup.exe is not written.
        EXPECT_TRUE(fs::is_empty(update_folders()[0])) << "nothing is extracted from a refused archive";
    }
    EXPECT_TRUE(fx.launcher.launched.empty());
}

TEST_F(UpdateFeed, DownloadStatusCarriesItsReason) {
    json m = {{"version", "0.3.0"},
              {"platforms", {{"linux-x86_64", {{"url", server.url("/missing.zip")}, {"signature", "c2ln"}}}}}};
    feed(m);
    // The download status and its reason phrase appear inside backticks, and no update folder is
    // made.
    EXPECT_EQ(install().error(), "`Download request failed with status: 404 Not Found`");
    EXPECT_TRUE(update_folders().empty());
}

// The commands leave the calling thread at once and answer later, from the worker.
class ThreadedShell : public fake::FakeShell {
public:
    std::vector<std::thread> workers;
    std::atomic<int> posted{0};
    void run_async(std::function<void()> task) override { workers.emplace_back(std::move(task)); }
    void post_main(std::function<void()> fn) override {
        ++posted;
        fn();
    }
};

TEST_F(UpdateFeed, DispatchHandsTheUpdateCommandsToTheWorkers) {
    ThreadedShell shell;
    AppContext ctx = fx.ctx;
    // Copies the fixture's services into a context whose shell is the threaded one.
    AppContext threaded{shell, ctx.screen, ctx.clipboard, ctx.notifier, ctx.folders, ctx.opener, ctx.hotkey,
                        ctx.autostart, ctx.protected_store, ctx.clock, ctx.tray, &config, &fx.launcher, {}};
    feed(release("0.3.0"));
    std::promise<Result<std::string>> answered;
    const auto caller = std::this_thread::get_id();
    std::thread::id answered_on;
    // The callback records its thread and hands the result to the waiting test.
    CommandCall call{"check_update", "main", json(nullptr), [&](Result<std::string> r) {
                         answered_on = std::this_thread::get_id();
                         answered.set_value(std::move(r));
                     }};
    ASSERT_TRUE(dispatch_command(threaded, std::move(call)));
    auto future = answered.get_future();
    // Waits at most 20 seconds so a lost answer fails the test instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto r = future.get();
    ASSERT_TRUE(r) << r.error();
    // The answer is the version encoded as a JSON string.
    EXPECT_EQ(*r, "\"0.3.0\"");
    EXPECT_NE(answered_on, caller);
    // The answer crosses to the main thread exactly once.
    EXPECT_EQ(shell.posted, 1);
    // Every started thread must be joined before shell is destroyed.
    for (auto& t : shell.workers) t.join();
}

}  // namespace
}  // namespace qelvory::test
