// Delete tokens at rest in the history database, protected by the Windows store.
#include <sqlite3.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commands/history.h"
#include "platform/windows/protected_store_windows.h"
#include "test_support.h"

namespace qelvory::win {
namespace {

// Reads the delete_token column as stored, going around the history code, so the test sees exactly
// what sits at rest.
std::vector<std::string> stored_tokens(const std::filesystem::path& db_file) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open(db_file.string().c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // coalesce turns a missing token into an empty string, so each row yields one string.
        // rowid order is insertion order, which puts sealed.png first.
        sqlite3_prepare_v2(db, "SELECT coalesce(delete_token, '') FROM snaps ORDER BY rowid", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

TEST(ProtectedHistoryWindows, TokensAreSealedForThisUserAndLegacyPlainOnesStillRead) {
    test::TempDir tmp;
    fake::FakeApp fx;
    // The history database is created under this folder, at data/Qelvory/history.db.
    fx.folders.data_dir = tmp.path() / "data";
    WindowsProtectedStore store;
    // Everything is faked except the protected store, so tokens pass through the real Windows
    // protection.
    AppContext app{fx.shell, fx.screen, fx.clipboard, fx.notifier, fx.folders, fx.opener, fx.hotkey, fx.autostart,
                   store, fx.clock, fx.tray, nullptr, &fx.launcher, {}};
    ASSERT_TRUE(open_history_db(app));
    for (const char* name : {"sealed.png", "legacy.png"}) {
        SnapRecord r;
        r.path = (tmp.path() / name).string();
        r.created_at = "2024-05-04T09:07:03.045+02:00";
        r.width = r.height = 1;
        std::ofstream(r.path) << "x";
        record_snap(app, r);
    }
    const std::string sealed_path = (tmp.path() / "sealed.png").string();
    const std::string legacy_path = (tmp.path() / "legacy.png").string();
    // The sealed row gets a token. The legacy row gets none, and its plain token is then written
    // straight into the table.
    ASSERT_TRUE(set_remote_url(app, sealed_path, "https://x/a", "del-7f3a"));
    ASSERT_TRUE(set_remote_url(app, legacy_path, "https://x/b", std::nullopt));
    // An earlier version wrote the token in plain text.
    const auto db_file = tmp.path() / "data" / "Qelvory" / "history.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_file.string().c_str(), &db), SQLITE_OK);
        const std::string sql = "UPDATE snaps SET delete_token = 'plain-old' WHERE path = '" + legacy_path + "'";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const auto stored = stored_tokens(db_file);
    ASSERT_EQ(stored.size(), 2u);
    // At rest, the token carries the protected prefix and its plain text does not appear anywhere
    // in it.
    EXPECT_TRUE(stored[0].starts_with(PROTECTED_TOKEN_PREFIX)) << stored[0];
    EXPECT_EQ(stored[0].find("del-7f3a"), std::string::npos);

    auto rows = get_history(app, std::nullopt);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    for (const SnapRecord& r : *rows) {
        // Reading the history must unseal the prefixed token and pass the unprefixed legacy token
        // through unchanged.
        const char* expected = r.path == sealed_path ? "del-7f3a" : "plain-old";
        EXPECT_EQ(r.delete_token, expected) << r.path;
    }
}

}  // namespace
}  // namespace qelvory::win
