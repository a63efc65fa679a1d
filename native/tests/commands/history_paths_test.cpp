/*
 * Tests HistoryPaths::contains, which answers whether a path has a row in the history database.
 * The fixture adds rows through record_snap and also writes the SQLite file directly over its own
 * connection. That lets the tests check several cases: rows added or deleted by another writer, a
 * path stored twice, a database deleted and made again, and no data folder at all.
 */
#include "commands/history_paths.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "commands/history.h"
#include "core/path_text.h"
#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

struct HistoryPathsTest : test::AppFixture {
    HistoryPaths listed;
    fs::path db_file() const { return tmp.path() / "data" / "Qelvory" / "history.db"; }

    // Only the path matters to contains, so the other fields are left at their defaults apart from
    // a placeholder created_at.
    void record(const std::string& path) {
        SnapRecord r;
        r.path = path;
        r.created_at = "c";
        record_snap(fx.ctx, r);
    }
    // Another program's writing: not through this process at all.
    void outside(const std::string& sql) {
        sqlite3* db = nullptr;
        // Opens the same file the program uses, as a separate connection, so changes bypass
        // anything the program holds in memory.
        ASSERT_EQ(sqlite3_open(path_to_system_text(db_file()).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_F(HistoryPathsTest, OnlyRecordedPathsAreListedWhoeverRecordedThem) {
    const std::string a = (tmp.path() / "a.png").string();
    EXPECT_FALSE(listed.contains(fx.ctx, a));
    record(a);
    EXPECT_TRUE(listed.contains(fx.ctx, a));
    EXPECT_FALSE(listed.contains(fx.ctx, a + "x"));
    // A quoted SQL fragment is looked up as a literal path and matches nothing.
    EXPECT_FALSE(listed.contains(fx.ctx, "' OR 1=1 --"));
    // A row another copy of the program wrote after the last look is found too.
    outside("INSERT INTO snaps (path, created_at, width, height) VALUES ('/elsewhere/b.gif', 'c', 1, 1)");
    EXPECT_TRUE(listed.contains(fx.ctx, "/elsewhere/b.gif"));
}

TEST_F(HistoryPathsTest, ARowRemovedFromOutsideIsNoLongerListedAndTheOtherRowOfItsPathStill) {
    record("/shots/a.png");
    record("/shots/a.png");
    record("/shots/b.png");
    ASSERT_TRUE(listed.contains(fx.ctx, "/shots/a.png"));
    ASSERT_TRUE(listed.contains(fx.ctx, "/shots/b.png"));
    outside("DELETE FROM snaps WHERE id = 1");
    // Deleting one of the two a.png rows leaves the path listed.
    EXPECT_TRUE(listed.contains(fx.ctx, "/shots/a.png"));
    outside("DELETE FROM snaps WHERE path = '/shots/a.png'");
    // Only once its last row is gone is the path unlisted, and b.png is unaffected.
    EXPECT_FALSE(listed.contains(fx.ctx, "/shots/a.png"));
    EXPECT_TRUE(listed.contains(fx.ctx, "/shots/b.png"));
    // Without a database nothing is served, listed before or not.
    fx.folders.data_dir.reset();
    EXPECT_FALSE(listed.contains(fx.ctx, "/shots/b.png"));
}

TEST_F(HistoryPathsTest, AHistoryMadeAnewIsReadAfresh) {
    record("/old/one.png");
    record("/old/two.png");
    ASSERT_TRUE(listed.contains(fx.ctx, "/old/two.png"));
    // Removing the file makes the next record_snap create a new database.
    fs::remove(db_file());
    record("/new/one.png");  // id 1 again, below what was read before
    // contains must notice the new file even though its ids restart below the highest id read
    // before.
    EXPECT_TRUE(listed.contains(fx.ctx, "/new/one.png"));
}

}  // namespace
}  // namespace qelvory
