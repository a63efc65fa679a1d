/*
 * Tests where the web engine keeps its data and cache, as given by webview_folders for an app data
 * folder, and how data from an earlier layout is brought over. The first test checks that the
 * shipped file scope refuses the engine's files while a log beside them stays readable. The second
 * test lays out old data and cache entries and calls move_earlier_webview_data twice. Data entries
 * must move, existing new copies must win, named cache entries must be deleted, and the second run
 * must find nothing left to do.
 */
#include "shell/webview_data.h"

#include <gtest/gtest.h>

#include "config/builtin_config.h"
#include "config/permissions.h"
#include "shell/scope.h"
#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, so any nested fixture path can be written in one call.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The data entries that may be moved into the new data folder.
constexpr std::string_view DATA_ENTRIES[] = {"localstorage", "storage", "mediakeys", "databases"};
// The cache entries that are removed, not moved.
constexpr std::string_view CACHE_ENTRIES[] = {"WebKitCache", "hsts-storage.sqlite"};

TEST(WebviewDataTest, TheEnginesFilesLieWhereTheShippedScopeDeniesThem) {
    test::TempDir tmp;
    // canonical resolves any links in the temporary folder's path, so the paths checked against
    // the scope are in fully resolved form.
    const fs::path data = fs::canonical(tmp.path()) / "com.qelvory.app";
    const WebviewFolders folders = webview_folders(data);
    const fs::path storage = folders.data / "localstorage" / "qelvory_app_0.localstorage";
    const fs::path cached = folders.cache / "WebKitCache" / "Version 17" / "salt";
    put(storage, "settings");
    put(cached, "salt");
    put(data / "logs" / "a.log", "log");

    // Built once and shared by every run of the test.
    static const BuiltinAppConfig config = make_builtin_app_config(EmbeddedPages::builtin());
    // $APPDATA and $APPLOCALDATA both point at the same data folder, and $APPLOG at its logs
    // folder.
    FileScope scope(config.permissions.group_scopes.at(std::string(GROUP_FS)),
                    {{"$APPDATA", data}, {"$APPLOCALDATA", data}, {"$APPLOG", data / "logs"}});
    for (const fs::path& p : {storage, cached}) {
        auto checked = scope.check(p.string());
        // An allowed path would show "read"; a refused one must give exactly the forbidden-path
        // text.
        EXPECT_EQ(checked ? std::string("read") : checked.error(), "forbidden path: " + p.string());
    }
    // A log in the same data folder is still allowed, so the refusal covers only the engine's
    // files.
    EXPECT_TRUE(scope.check((data / "logs" / "a.log").string()));
}

TEST(WebviewDataTest, AnEarlierVersionsPageStorageMovesOverAndItsCacheGoes) {
    test::TempDir tmp;
    const fs::path data = tmp.path() / "data" / "com.qelvory.app";
    const fs::path cache = tmp.path() / "cache" / "com.qelvory.app";
    const WebviewFolders folders = webview_folders(data);
    put(data / "localstorage" / "qelvory_app_0.localstorage", "the user's settings");
    put(data / "localstorage" / "qelvory_app_0.localstorage-wal", "wal");
    put(data / "storage" / "salt", "old salt");
    put(data / "mediakeys" / "v1" / "salt", "old keys");
    // The destination already holds a mediakeys copy, so the old one must not replace it.
    put(folders.data / "mediakeys" / "v1" / "salt", "new keys");  // the new folder's own wins
    put(data / "logs" / "kept.log", "not the engine's");
    put(cache / "WebKitCache" / "Version 17" / "salt", "cache");
    put(cache / "hsts-storage.sqlite", "hsts");
    put(cache / "other", "not the engine's");

    // Stderr is captured to check the line logged for each move.
    testing::internal::CaptureStderr();
    // Two data entries moved: localstorage and storage. Mediakeys was skipped because its
    // destination existed, and the deleted cache entries add nothing to the count.
    EXPECT_EQ(move_earlier_webview_data(data, cache, folders, DATA_ENTRIES, CACHE_ENTRIES), 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[qelvory] moved the web engine's localstorage to " + (folders.data / "localstorage").string()),
              std::string::npos)
        << log;

    EXPECT_EQ(test::read_file(folders.data / "localstorage" / "qelvory_app_0.localstorage"), "the user's settings");
    EXPECT_EQ(test::read_file(folders.data / "localstorage" / "qelvory_app_0.localstorage-wal"), "wal");
    EXPECT_EQ(test::read_file(folders.data / "storage" / "salt"), "old salt");
    // A moved entry no longer exists at its old place.
    EXPECT_FALSE(fs::exists(data / "localstorage"));
    EXPECT_EQ(test::read_file(folders.data / "mediakeys" / "v1" / "salt"), "new keys");
    // The skipped old copy is left where it was, untouched.
    EXPECT_EQ(test::read_file(data / "mediakeys" / "v1" / "salt"), "old keys");
    EXPECT_EQ(test::read_file(data / "logs" / "kept.log"), "not the engine's");
    // Only the named cache entries are removed; "other" survives.
    EXPECT_FALSE(fs::exists(cache / "WebKitCache"));
    EXPECT_FALSE(fs::exists(cache / "hsts-storage.sqlite"));
    EXPECT_EQ(test::read_file(cache / "other"), "not the engine's");

    // The next start finds nothing more to move.
    EXPECT_EQ(move_earlier_webview_data(data, cache, folders, DATA_ENTRIES, CACHE_ENTRIES), 0);
    // The second run leaves the moved data unchanged, even though old mediakeys still sits in its
    // old place.
    EXPECT_EQ(test::read_file(folders.data / "localstorage" / "qelvory_app_0.localstorage"), "the user's settings");
}

}  // namespace
}  // namespace qelvory
