/*
 * Tests the history database commands against a real SQLite file under the fixture's temp folder.
 * RawDb opens the same file over a separate connection, both to build tables and rows the program
 * would not write and to read back what it stored. HistoryTest adds helpers that create image
 * files and insert rows with quoted SQL literals. The tests cover the new schema, migration of an
 * older table, refusal to touch newer, foreign or damaged files, limit clamping, filtering of rows
 * with missing files or bad values, the upload columns and their protected delete token, and the
 * new-snap event that record_snap sends.
 */
#include "commands/history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include "core/path_text.h"
#include "core/records.h"
#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

// How the table reads in sqlite_master: SQLite keeps the statement but drops "IF NOT EXISTS".
const std::string SCHEMA_AS_STORED =
    "CREATE TABLE snaps (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            path TEXT NOT NULL,\n"
    "            created_at TEXT NOT NULL,\n"
    "            width INTEGER NOT NULL,\n"
    "            height INTEGER NOT NULL,\n"
    "            remote_url TEXT,\n"
    "            delete_token TEXT\n"
    "        )";

// Raw access to the file, to set up rows the program would never write and to look inside.
class RawDb {
public:
    // The parent folders are created first because sqlite3_open makes the file but not its
    // folders. The open is only EXPECTed, so a failure is recorded and the test carries on.
    explicit RawDb(const fs::path& file) {
        fs::create_directories(file.parent_path());
        EXPECT_EQ(sqlite3_open(path_to_system_text(file).c_str(), &db_), SQLITE_OK);
    }
    // Closing in the destructor lets each test limit the raw connection with braces, so it is shut
    // before the program uses the file.
    ~RawDb() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        // On failure, SQLite's message and the statement are printed. The ASSERT only returns from
        // exec, not from the calling test.
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    }
    // Returns the first column of every result row as text, with SQL NULL shown as "<null>".
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto* t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// Turns a string into an SQL literal by doubling each single quote, so it's becomes 'it''s'. This
// keeps the file name with a quote in UploadColumnsChangeOnEveryRowOfThePathAndOnNoOther
// insertable.
std::string sql_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

struct HistoryTest : test::AppFixture {
    fs::path db_file() const { return tmp.path() / "data" / "Qelvory" / "history.db"; }

    // Creates a real file, so rows pointing at it pass get_history's check that the file exists;
    // paths never created are left out of the results.
    fs::path image(const std::string& name) {
        fs::path p = tmp.path() / "shots" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "png";
        return p;
    }

    // Inserts a 10x20 row with both upload columns left NULL; created_at defaults to a fixed text.
    void insert(RawDb& db, const std::string& path, const std::string& created_at = "2024-05-04T09:07:03+02:00") {
        db.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (" + sql_text(path) + ", " +
                sql_text(created_at) + ", 10, 20)");
    }

    // Calls get_history with the limit absent by default. An error fails the check and yields an
    // empty list.
    std::vector<SnapRecord> history(std::optional<int64_t> limit = std::nullopt) {
        auto r = get_history(fx.ctx, limit);
        EXPECT_TRUE(r.has_value()) << r.error();
        return r ? *r : std::vector<SnapRecord>{};
    }
};

TEST_F(HistoryTest, FreshDatabaseHasTheSevenColumnsAndTheExactSchemaText) {
    ASSERT_TRUE(open_history_db(fx.ctx));
    RawDb raw(db_file());
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('snaps')"),
              (std::vector<std::string>{"id", "path", "created_at", "width", "height", "remote_url",
                                        "delete_token"}));
    EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'snaps'"),
              std::vector<std::string>{SCHEMA_AS_STORED});
    // The statement as the program runs it: the stored text with "IF NOT EXISTS " put back.
    EXPECT_EQ(SCHEMA_AS_STORED.size() + std::string("IF NOT EXISTS ").size(), 296u);
    // AUTOINCREMENT's own bookkeeping table aside, nothing else is created.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"snaps", "sqlite_sequence"}));
}

TEST_F(HistoryTest, OldDatabaseGainsTheUploadColumnsAndReopeningChangesNothing) {
    {
        RawDb old(db_file());
        // The table as it was before the upload columns existed: only five columns.
        old.exec("CREATE TABLE snaps (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, "
                 "created_at TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL)");
        // This row predates the migration and must still be listed afterwards.
        insert(old, image("a.png").string());
    }
    ASSERT_TRUE(open_history_db(fx.ctx));
    {
        RawDb raw(db_file());
        EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('snaps')"),
                  (std::vector<std::string>{"id", "path", "created_at", "width", "height", "remote_url",
                                            "delete_token"}));
        // The added columns are NULL for the row that already existed.
        EXPECT_EQ(raw.column("SELECT count(*) FROM snaps WHERE remote_url IS NULL AND delete_token IS NULL"),
                  std::vector<std::string>{"1"});
    }
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].remote_url, std::nullopt);

    // Comparing bytes after two more opens shows that a file already up to date is opened without
    // any write.
    std::string before = test::read_file(db_file());
    ASSERT_TRUE(open_history_db(fx.ctx));
    ASSERT_TRUE(open_history_db(fx.ctx));
    EXPECT_EQ(test::read_file(db_file()), before);
}

TEST_F(HistoryTest, OpeningFailuresAreReportedWithTheirOwnTexts) {
    // With no data folder, each command fails with the same text.
    fx.folders.data_dir.reset();
    EXPECT_EQ(get_history(fx.ctx, 3).error(), "no data dir");
    EXPECT_EQ(set_remote_url(fx.ctx, "p", "u", std::nullopt).error(), "no data dir");
    EXPECT_EQ(clear_remote_url(fx.ctx, "p").error(), "no data dir");

    // A file where the data folder should be yields the OS error for creating folders under it.
    fx.folders.data_dir = tmp.path() / "a-file";
    std::ofstream(*fx.folders.data_dir) << "x";
    EXPECT_EQ(get_history(fx.ctx, 3).error(), "Not a directory (os error 20)");

    fx.folders.data_dir = tmp.path() / "data";
    fs::create_directories(db_file().parent_path());
    // 4096 filler bytes are no SQLite header, so the error carries SQLite's "file is not a
    // database" and the absolute path.
    std::ofstream(db_file()) << std::string(4096, 'g');
    EXPECT_EQ(get_history(fx.ctx, 3).error(), "the history database is damaged (file is not a database) and is left "
                                               "as it is: " + path_to_text(fs::absolute(db_file())));
}

// A file made by a later version or another program is neither migrated nor written: every
// operation says why and where the file is, and the file stays byte for byte as it was.
TEST_F(HistoryTest, ALaterVersionsFileOrAnotherProgramsTableIsLeftAsItIs) {
    const std::string file_text = path_to_text(fs::absolute(db_file()));
    const std::string newer = "the history database is from a newer version of Qelvory (schema version 7) and is "
                              "left as it is: " + file_text;
    const std::string foreign = "the history database has a table snaps that is not Qelvory's and is left as it is: " +
                                file_text;
    // The five original column definitions that the cases build on.
    const std::string ours = "id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, created_at TEXT NOT NULL, "
                             "width INTEGER NOT NULL, height INTEGER NOT NULL";
    struct Case {
        const char* name;
        std::string setup;
        std::string expected;
        // The default row fits cases that have the five original columns; the others supply their
        // own insert.
        std::string row = "INSERT INTO snaps (path, created_at, width, height) VALUES ('/a.png', 'c', 1, 2)";
    };
    // A user_version of 7 makes the file newer whatever its columns are. Without it, a table that
    // adds a column, changes a type or lacks columns counts as foreign.
    const Case cases[] = {
        {"newer, with another column", "CREATE TABLE snaps (" + ours + ", remote_url TEXT, delete_token TEXT, tags TEXT);"
                                       "PRAGMA user_version = 7", newer},
        {"newer, our columns", "CREATE TABLE snaps (" + ours + ", remote_url TEXT, delete_token TEXT);"
                               "PRAGMA user_version = 7", newer},
        {"another program's snaps", "CREATE TABLE snaps (id INTEGER PRIMARY KEY, title TEXT, taken INTEGER)", foreign,
         "INSERT INTO snaps (title, taken) VALUES ('beach', 1)"},
        {"our columns and one more", "CREATE TABLE snaps (" + ours + ", remote_url TEXT, delete_token TEXT, tags TEXT)",
         foreign},
        {"a column of another type", "CREATE TABLE snaps (id INTEGER PRIMARY KEY, path BLOB, created_at TEXT, "
                                     "width INTEGER, height INTEGER)", foreign},
        {"too few columns", "CREATE TABLE snaps (id INTEGER PRIMARY KEY, path TEXT)", foreign,
         "INSERT INTO snaps (path) VALUES ('/a.png')"},
    };
    const std::string shot = image("a.png").string();
    for (const Case& c : cases) {
        // Each case starts from a fresh file, so one case's table cannot carry into the next.
        fs::remove(db_file());
        {
            RawDb raw(db_file());
            raw.exec(c.setup);
            raw.exec(c.row);
        }
        // The bytes are read after the raw connection is closed, and compared only once every
        // command has run.
        const std::string before = test::read_file(db_file());
        EXPECT_EQ(open_history_db(fx.ctx).error(), c.expected) << c.name;
        EXPECT_EQ(get_history(fx.ctx, 3).error(), c.expected) << c.name;
        EXPECT_EQ(set_remote_url(fx.ctx, shot, "https://x", "t").error(), c.expected) << c.name;
        EXPECT_EQ(clear_remote_url(fx.ctx, shot).error(), c.expected) << c.name;
        SnapRecord r;
        r.path = shot;
        EXPECT_EQ(record_snap(fx.ctx, r).error(), c.expected) << c.name;
        // history_has_path has no error result; here it simply answers false.
        EXPECT_FALSE(history_has_path(fx.ctx, shot)) << c.name;
        EXPECT_EQ(test::read_file(db_file()), before) << c.name;
    }
}

// One page of the file overwritten: nothing is written into it, and the reads say so too.
TEST_F(HistoryTest, ADamagedFileIsNamedAndNeverWritten) {
    const std::string damaged = "the history database is damaged (database disk image is malformed) and is left as "
                                "it is: " + path_to_text(fs::absolute(db_file()));
    const std::string shot = image("a.png").string();
    // Runs once on a current-schema file and once on a file still needing migration. The unchanged
    // bytes at the end show that the damage stops the migration as well.
    for (const bool before_uploads : {false, true}) {
        fs::remove(db_file());
        {
            RawDb raw(db_file());
            raw.exec(before_uploads ? "CREATE TABLE snaps (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, "
                                      "created_at TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL)"
                                    : std::string(SCHEMA_AS_STORED));
            raw.exec("BEGIN");
            // 300 rows with paths padded by 40 characters spread the table over more than six
            // 4096-byte pages, which the next check confirms.
            for (int i = 0; i < 300; ++i) insert(raw, shot + std::string(40, 'x') + std::to_string(i));
            insert(raw, shot);
            raw.exec("COMMIT");
        }
        std::string bytes = test::read_file(db_file());
        ASSERT_GT(bytes.size(), 6u * 4096);
        // Overwrites the fifth page, bytes 16384 to 20479, leaving the first page intact. The
        // error therefore reads "malformed" rather than "not a database".
        std::fill(bytes.begin() + 4 * 4096, bytes.begin() + 5 * 4096, '\xA5');
        // Binary mode with trunc writes the altered bytes back exactly.
        std::ofstream(db_file(), std::ios::binary | std::ios::trunc) << bytes;

        EXPECT_EQ(open_history_db(fx.ctx).error(), damaged) << before_uploads;
        EXPECT_EQ(get_history(fx.ctx, 3).error(), damaged) << before_uploads;
        EXPECT_EQ(set_remote_url(fx.ctx, shot, "https://x", std::nullopt).error(), damaged);
        SnapRecord r;
        r.path = shot;
        EXPECT_EQ(record_snap(fx.ctx, r).error(), damaged);
        EXPECT_EQ(test::read_file(db_file()), bytes) << before_uploads;
    }
    // The event still goes out, with the reason as its last member.
    const auto events = fx.shell.emitted();
    ASSERT_FALSE(events.empty());
    // The last event is the one sent by record_snap in the second round; its payload ends with
    // clipboard false followed by history_error.
    EXPECT_TRUE(events.back().payload.ends_with(R"(,"clipboard":false,"history_error":")" + damaged + "\"}"))
        << events.back().payload;
}

TEST_F(HistoryTest, LimitIsDefaultedAndClamped) {
    ASSERT_TRUE(open_history_db(fx.ctx));
    {
        RawDb raw(db_file());
        std::string file = image("a.png").string();
        raw.exec("BEGIN");
        // 600 rows with created_at t0 to t599 in insertion order, so the newest is t599.
        for (int i = 0; i < 600; ++i) insert(raw, file, "t" + std::to_string(i));
        raw.exec("COMMIT");
    }
    struct Case {
        std::optional<int64_t> limit;
        size_t expected;
    };
    // Limits below 1 become 1, limits above 500 become 500, and an absent limit means 50.
    // INT64_MIN and INT64_MAX check that the extremes clamp the same way.
    for (const Case& c : {Case{0, 1}, Case{-7, 1}, Case{INT64_MIN, 1}, Case{1, 1}, Case{3, 3}, Case{500, 500},
                          Case{100000, 500}, Case{INT64_MAX, 500}, Case{std::nullopt, 50}}) {
        auto rows = history(c.limit);
        ASSERT_EQ(rows.size(), c.expected) << (c.limit ? std::to_string(*c.limit) : "absent");
        EXPECT_EQ(rows.front().created_at, "t599");  // newest first
        // A limit yielding n rows ends at t(600-n); for example, 3 rows end at t597.
        EXPECT_EQ(rows.back().created_at, "t" + std::to_string(600 - c.expected));
    }
}

TEST_F(HistoryTest, RowsWhoseFileIsGoneOrWhoseColumnsAreWrongAreLeftOutAfterTheLimit) {
    ASSERT_TRUE(open_history_db(fx.ctx));
    RawDb raw(db_file());
    std::string kept = image("kept.png").string();
    insert(raw, kept, "oldest-with-file");
    insert(raw, kept, "with-file");
    insert(raw, (tmp.path() / "gone.png").string(), "gone");
    // The file exists but the width is -1, so the row is invalid.
    raw.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (" + sql_text(kept) + ", 'neg', -1, 5)");
    auto names = [](const std::vector<SnapRecord>& rows) {
        std::vector<std::string> out;
        for (auto& r : rows) out.push_back(r.created_at);
        return out;
    };
    // The three newest: negative width, gone, with-file; older rows do not move up.
    EXPECT_EQ(names(history(3)), std::vector<std::string>{"with-file"});
    // A limit of 2 takes only the negative-width and gone rows, so nothing is returned even though
    // older good rows exist.
    EXPECT_EQ(names(history(2)), std::vector<std::string>{});
    EXPECT_EQ(names(history(4)), (std::vector<std::string>{"with-file", "oldest-with-file"}));

    raw.exec("DELETE FROM snaps");
    std::string q = sql_text(kept);
    // 4294967296 is one past the uint32 range, so the row is dropped. 4294967295, the largest
    // uint32, is kept in the row named max, even with height 0.
    raw.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (" + q + ", 'too-wide', 4294967296, 1)");
    raw.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (" + q + ", 'max', 4294967295, 0)");
    // A real or text value in an INTEGER column rejects the row too.
    raw.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (" + q + ", 'real', 12.5, 1)");
    raw.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (" + q + ", 'text', 'abc', 1)");
    // TEXT columns turn numbers into text, so only a blob is "not text" there.
    raw.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (" + q + ", X'3432', 1, 1)");
    // A blob path is rejected.
    raw.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (X'00', 'blob-path', 1, 1)");
    // The file's name followed by a NUL byte and more: not the file.
    raw.exec("INSERT INTO snaps (path, created_at, width, height) VALUES (CAST(" + q +
             " || X'00' || 'tail' AS TEXT), 'nul-path', 1, 1)");
    // Blob values in the upload columns do not drop the row; they read back as absent.
    raw.exec("INSERT INTO snaps (path, created_at, width, height, remote_url, delete_token) VALUES (" + q +
             ", 'odd-upload', 1, 1, X'3137', X'00')");
    auto rows = history();
    // Only two of the nine rows survive, newest first.
    ASSERT_EQ(names(rows), (std::vector<std::string>{"odd-upload", "max"}));
    EXPECT_EQ(rows[0].remote_url, std::nullopt);
    EXPECT_EQ(rows[0].delete_token, std::nullopt);
    EXPECT_TRUE(rows[0].clipboard);
    EXPECT_EQ(rows[1].width, 4294967295u);
}

TEST_F(HistoryTest, UploadColumnsChangeOnEveryRowOfThePathAndOnNoOther) {
    ASSERT_TRUE(open_history_db(fx.ctx));
    // A name holding a quote and SQL text must reach the path's rows as literal text while the
    // other rows stay intact.
    std::string twice = image("it's; DROP TABLE snaps; --.png").string();
    std::string other = image("other.png").string();
    {
        RawDb raw(db_file());
        insert(raw, twice);
        insert(raw, other);
        insert(raw, twice);
    }
    // Both rows of the path get the URL and token; the row inserted between them keeps its NULLs.
    ASSERT_TRUE(set_remote_url(fx.ctx, twice, "https://x/1", "tok"));
    for (auto& r : history()) {
        if (r.path == twice) {
            EXPECT_EQ(r.remote_url, "https://x/1");
            EXPECT_EQ(r.delete_token, "tok");
        } else {
            EXPECT_EQ(r.remote_url, std::nullopt);
        }
    }
    // A missing token clears the earlier one instead of keeping it.
    ASSERT_TRUE(set_remote_url(fx.ctx, twice, "https://x/2", std::nullopt));
    for (auto& r : history())
        if (r.path == twice) {
            EXPECT_EQ(r.remote_url, "https://x/2");
            EXPECT_EQ(r.delete_token, std::nullopt);
        }
    ASSERT_TRUE(set_remote_url(fx.ctx, other, "https://x/3", "t3"));
    // Clearing removes both the URL and the token from every row of the path; other keeps its
    // values.
    ASSERT_TRUE(clear_remote_url(fx.ctx, twice));
    for (auto& r : history()) {
        EXPECT_EQ(r.remote_url, r.path == other ? std::optional<std::string>("https://x/3") : std::nullopt);
        EXPECT_EQ(r.delete_token, r.path == other ? std::optional<std::string>("t3") : std::nullopt);
    }
    // A path with no row is no error.
    EXPECT_TRUE(set_remote_url(fx.ctx, "/nowhere.png", "u", "t"));
    EXPECT_TRUE(clear_remote_url(fx.ctx, "/nowhere.png"));
    EXPECT_EQ(history().size(), 3u);
}

TEST_F(HistoryTest, DeleteTokenIsKeptProtectedAndReadBackExactly) {
    ASSERT_TRUE(open_history_db(fx.ctx));
    std::string file = image("a.png").string();
    {
        RawDb raw(db_file());
        insert(raw, file);
    }
    // A non-ASCII UTF-8 character checks that the token comes back byte for byte.
    const std::string token = "SECRET-delete-token-\xC3\xA9-0123456789";
    ASSERT_TRUE(set_remote_url(fx.ctx, file, "https://x/a", token));
    // The plain token text must not appear anywhere in the file's bytes.
    EXPECT_EQ(test::read_file(db_file()).find("SECRET-delete-token"), std::string::npos);
    {
        RawDb raw(db_file());
        auto stored = raw.column("SELECT delete_token FROM snaps");
        ASSERT_EQ(stored.size(), 1u);
        // The stored value starts with PROTECTED_TOKEN_PREFIX rather than the plain token.
        EXPECT_TRUE(stored[0].starts_with(PROTECTED_TOKEN_PREFIX)) << stored[0];
    }
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].delete_token, token);
}

TEST_F(HistoryTest, PlainLegacyTokenReadsAsItStandsAndDamagedSealedOnesGiveNull) {
    ASSERT_TRUE(open_history_db(fx.ctx));
    RawDb raw(db_file());
    std::string file = image("a.png").string();
    auto row = [&](const std::string& name, const std::string& token) {
        raw.exec("INSERT INTO snaps (path, created_at, width, height, remote_url, delete_token) VALUES (" +
                 sql_text(file) + ", " + sql_text(name) + ", 1, 1, 'https://x', " + sql_text(token) + ")");
    };
    row("legacy", "plain-old-token");
    // A value carrying the prefix is treated as protected; when it cannot be opened, it reads as
    // null instead of being returned raw.
    row("not-base64", "qlvp1:%%%");
    row("foreign", "qlvp1:c29tZSBvdGhlciB1c2Vy");  // valid base64, but not this user's sealing
    auto rows = history();
    ASSERT_EQ(rows.size(), 3u);
    // Rows come newest first, so index 0 is the foreign token and index 2 the legacy one.
    EXPECT_EQ(rows[0].delete_token, std::nullopt);
    EXPECT_EQ(rows[1].delete_token, std::nullopt);
    EXPECT_EQ(rows[2].delete_token, "plain-old-token");
    // An unreadable token drops neither the row nor its URL.
    EXPECT_EQ(rows[0].remote_url, "https://x");
}

TEST_F(HistoryTest, FailedProtectionFailsAndLeavesTheRowAlone) {
    ASSERT_TRUE(open_history_db(fx.ctx));
    std::string file = image("a.png").string();
    {
        RawDb raw(db_file());
        insert(raw, file);
    }
    ASSERT_TRUE(set_remote_url(fx.ctx, file, "https://x/old", std::nullopt));
    // Makes the fake store's protect step fail with this message.
    fx.store.fail_protect = "Access is denied. (os error 5)";
    EXPECT_EQ(set_remote_url(fx.ctx, file, "https://x/new", "t").error(), "Access is denied. (os error 5)");
    // The URL stays the old one: a failed protection writes nothing to the row.
    EXPECT_EQ(history()[0].remote_url, "https://x/old");
}

TEST_F(HistoryTest, RecordSnapInsertsThenTellsTheMainWindow) {
    SnapRecord r;
    r.path = image("snap.png").string();
    r.created_at = "2024-05-04T09:07:03.045+02:00";
    r.width = 640;
    r.height = 480;
    r.clipboard = false;
    EXPECT_TRUE(record_snap(fx.ctx, r));

    auto events = fx.shell.emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "qelvory:new-snap");
    // The payload equals snap_record_to_json of the record passed in, clipboard false included.
    EXPECT_EQ(events[0].payload, snap_record_to_json(r));
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, r.path);
    EXPECT_EQ(rows[0].created_at, r.created_at);
    EXPECT_EQ(rows[0].width, 640u);
    EXPECT_EQ(rows[0].height, 480u);
    EXPECT_TRUE(rows[0].clipboard);  // the history does not keep it
}

TEST_F(HistoryTest, RecordSnapWithAnUnreadableDatabaseStillSendsTheEvent) {
    fs::create_directories(db_file().parent_path());
    // Even with a file that is not a database, record_snap still sends its event.
    std::ofstream(db_file()) << std::string(4096, 'g');
    SnapRecord r;
    r.path = "/x.png";
    record_snap(fx.ctx, r);
    ASSERT_EQ(fx.shell.emitted().size(), 1u);

    // With neither a data folder nor a working emit, record_snap still returns normally.
    fx.folders.data_dir.reset();
    fx.shell.fail_emit = "window gone";
    record_snap(fx.ctx, r);  // nothing to report, nothing thrown
}

// A data folder with no room left: the capture's row is missing, and the event says why.
TEST_F(HistoryTest, RecordSnapOnAFullDiskReturnsTheReasonAndTheEventCarriesIt) {
#ifdef _WIN32
    GTEST_SKIP() << "a full disk is made with a tmpfs mount";
#else
    const fs::path disk = tmp.path() / "data" / "Qelvory";
    fs::create_directories(disk);
    // Mounting a 64k tmpfs over the database folder needs privileges, so the test is skipped
    // wherever the mount fails.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << errno << ")";
    // Lazily detaches the mount on leaving the scope, even after a failed ASSERT.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    // The database is created before the disk fills, so the failure comes from the insert itself.
    ASSERT_TRUE(open_history_db(fx.ctx));
    {
        std::ofstream fill(disk / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        // Writes 4096-byte blocks until a write fails, using up the free space.
        while (fill.write(block.data(), block.size())) {}
    }
    SnapRecord r;
    r.path = image("a.png").string();
    const Status recorded = record_snap(fx.ctx, r);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), "database or disk is full");
    ASSERT_EQ(fx.shell.emitted().size(), 1u);
    // new_snap_payload built with the failed Status gives the exact payload sent.
    EXPECT_EQ(fx.shell.emitted()[0].payload, new_snap_payload(r, recorded));
    EXPECT_TRUE(fx.shell.emitted()[0].payload.ends_with(",\"history_error\":\"database or disk is full\"}"));
#endif
}

TEST_F(HistoryTest, RecordSnapWithoutMainWindowSendsNothingButTheRowIsListed) {
    // Only the overlay and editor windows exist, so no main window can receive the event.
    fx.shell.windows = {"overlay", "editor"};
    SnapRecord r;
    r.path = image("snap.png").string();
    r.created_at = "c";
    record_snap(fx.ctx, r);
    EXPECT_TRUE(fx.shell.emitted().empty());
    // The row is still written even though no event went out.
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(HistoryTest, HistoryHasPathOnlyForRecordedPaths) {
    std::string file = image("a.png").string();
    EXPECT_FALSE(history_has_path(fx.ctx, file));
    SnapRecord r;
    r.path = file;
    record_snap(fx.ctx, r);
    EXPECT_TRUE(history_has_path(fx.ctx, file));
    EXPECT_FALSE(history_has_path(fx.ctx, file + "x"));
    // A quoted SQL fragment is looked up as a literal path and matches nothing.
    EXPECT_FALSE(history_has_path(fx.ctx, "' OR 1=1 --"));
    fx.folders.data_dir.reset();
    // Without a data folder the answer is false, even for a path recorded before.
    EXPECT_FALSE(history_has_path(fx.ctx, file));
}

}  // namespace
}  // namespace qelvory
