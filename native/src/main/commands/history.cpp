/*
 * Keeps the capture history in one SQLite table. open_db creates or checks the file, refusing a
 * later version's file, a foreign snaps table or a damaged file, and then creates or extends the
 * table. Every public call opens its own connection through open_history_db, works through a
 * Statement, and closes the connection when its HistoryDb goes out of scope, so no connection is
 * shared between calls. Delete tokens are sealed by the protected store before they are written
 * and unsealed again when read. A capture's row is inserted before its event goes out, and the
 * event carries the insert's failure.
 */
#include "commands/history.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "commands/page_names.h"
#include "commands/save_folders.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "media/base64.h"

namespace qelvory {
namespace {

constexpr std::string_view SCHEMA_SQL =
    "CREATE TABLE IF NOT EXISTS snaps (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            path TEXT NOT NULL,\n"
    "            created_at TEXT NOT NULL,\n"
    "            width INTEGER NOT NULL,\n"
    "            height INTEGER NOT NULL,\n"
    "            remote_url TEXT,\n"
    "            delete_token TEXT\n"
    "        )";
// Pins the length of the schema text, so any edit to that text fails to build until this number is
// changed with it.
static_assert(SCHEMA_SQL.size() == 296);
// Applied in order; open_db skips the ones a table already has by starting at its column count
// minus COLUMNS_BEFORE_UPLOADS.
constexpr const char* MIGRATIONS[] = {
    "ALTER TABLE snaps ADD COLUMN remote_url TEXT",
    "ALTER TABLE snaps ADD COLUMN delete_token TEXT",
};
constexpr const char* INSERT_SQL = "INSERT INTO snaps (path, created_at, width, height) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* SELECT_SQL =
    "SELECT path, created_at, width, height, remote_url, delete_token FROM snaps ORDER BY id DESC LIMIT ?1";
constexpr const char* SET_URL_SQL = "UPDATE snaps SET remote_url = ?1, delete_token = ?2 WHERE path = ?3";
constexpr const char* CLEAR_URL_SQL = "UPDATE snaps SET remote_url = NULL, delete_token = NULL WHERE path = ?1";
constexpr const char* HISTORY_FILE_NAME = "history.db";

// Owns one prepared statement and finalizes it on destruction; a failed prepare makes ok() return
// false, and callers check that before any bind or step.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK && stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

    // SQLITE_TRANSIENT makes SQLite copy the bytes, so s may go away right after the call; the
    // length is passed, so the text need not end in NUL and may hold NUL bytes.
    int bind_text(int i, std::string_view s) {
        return sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

std::string db_error(sqlite3* db) { return sqlite3_errmsg(db); }

// Runs one data statement to its end; binds are done by the caller.
Status run_update(sqlite3* db, Statement& stmt) {
    // Both SQLITE_DONE and SQLITE_ROW count as success and only one step is taken, which for an
    // INSERT or UPDATE runs the whole statement.
    int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(db_error(db));
    return {};
}

// Gives nothing for any column that is not TEXT, NULL included; the length comes from
// sqlite3_column_bytes, so a NUL inside the value is kept rather than cutting it short.
std::optional<std::string> column_text(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

std::optional<uint32_t> column_u32(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return std::nullopt;
    sqlite3_int64 v = sqlite3_column_int64(stmt, col);
    // Only 0 through 4294967295 fit; a stored -1 or 5000000000 reads as nothing, and get_history
    // then skips the row.
    if (v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// The stored column value of a token: its protected form, or nothing when protection fails.
Result<std::string> seal_token(AppContext& app, const std::string& token) {
    auto sealed = app.protected_store.protect(token);
    if (!sealed) return fail(sealed.error());
    const auto* bytes = reinterpret_cast<const uint8_t*>(sealed->data());
    // The stored text is PROTECTED_TOKEN_PREFIX followed by base64 of the sealed bytes; open_token
    // recognizes it by that prefix.
    return std::string(PROTECTED_TOKEN_PREFIX) + base64_encode(std::span(bytes, sealed->size()));
}

std::optional<std::string> open_token(AppContext& app, const std::string& stored) {
    // A value without the prefix is returned unchanged as plain text.
    if (!stored.starts_with(PROTECTED_TOKEN_PREFIX)) return stored;
    auto bytes = base64_decode(std::string_view(stored).substr(PROTECTED_TOKEN_PREFIX.size()));
    // Bad base64, or a value the store cannot unprotect, yields nothing, so the record shows no
    // delete token rather than failing the whole list.
    if (!bytes) return std::nullopt;
    auto plain = app.protected_store.unprotect(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!plain) return std::nullopt;
    return *plain;
}

}  // namespace

HistoryDb& HistoryDb::operator=(HistoryDb&& other) noexcept {
    if (this != &other) {
        // The connection held so far is closed before the other one is taken; the other is left
        // with a null handle, so its destructor closes nothing.
        sqlite3_close_v2(db_);
        db_ = other.db_;
        file_ = std::move(other.file_);
        other.db_ = nullptr;
    }
    return *this;
}

HistoryDb::~HistoryDb() { sqlite3_close_v2(db_); }

namespace {

// The columns of our table, in order; a table made before the upload columns has the first five.
struct Column {
    const char* name;
    const char* type;
};
// own_columns compares the table's columns to this list position by position, with names and types
// compared case-insensitively; the first COLUMNS_BEFORE_UPLOADS entries are what an older table
// has.
constexpr Column OWN_COLUMNS[] = {{"id", "INTEGER"},    {"path", "TEXT"},       {"created_at", "TEXT"},
                                  {"width", "INTEGER"}, {"height", "INTEGER"},  {"remote_url", "TEXT"},
                                  {"delete_token", "TEXT"}};
constexpr size_t COLUMNS_BEFORE_UPLOADS = 5;

bool is_damage(int rc) {
    // open_db turns on extended result codes, so the low byte is taken to find the primary code;
    // SQLITE_CORRUPT_INDEX, for one, masks to SQLITE_CORRUPT.
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The database's own text, or for a damaged file the text that names it.
std::string failure_text(HistoryDb& db, int rc) {
    if (is_damage(rc)) return fmt::format(TEXT_HISTORY_DAMAGED, db_error(db.handle()), path_to_text(db.file()));
    return db_error(db.handle());
}

// How many of our columns the table has (0: no table), or nothing when it is not our table.
Result<std::optional<size_t>> own_columns(HistoryDb& db) {
    Statement info(db.handle(), "PRAGMA table_info(snaps)");
    if (!info.ok()) return fail(failure_text(db, sqlite3_errcode(db.handle())));
    size_t n = 0;
    bool own = true;
    int rc;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        auto name = column_text(info.get(), 1);
        auto type = column_text(info.get(), 2);
        // A column past the seventh, a missing name or type, or any mismatch marks the table
        // foreign; counting goes on so the loop still steps to the end and its final code can be
        // checked.
        if (n >= std::size(OWN_COLUMNS) || !name || !type || sqlite3_stricmp(name->c_str(), OWN_COLUMNS[n].name) != 0 ||
            sqlite3_stricmp(type->c_str(), OWN_COLUMNS[n].type) != 0)
            own = false;
        ++n;
    }
    if (rc != SQLITE_DONE) return fail(failure_text(db, rc));
    // Results: 0 means no table; 5, 6 or 7 means our table before, partway through or after the
    // upload columns; anything else, such as 3 matching columns, is not ours.
    if (!own || (n != 0 && n < COLUMNS_BEFORE_UPLOADS)) return std::optional<size_t>{};
    return std::optional<size_t>(n);
}

// Nothing is written into a file that SQLite finds damaged: what is left may still be rescued.
Status check_intact(HistoryDb& db) {
    Statement check(db.handle(), "PRAGMA quick_check(1)");
    if (!check.ok()) return fail(failure_text(db, sqlite3_errcode(db.handle())));
    const int rc = sqlite3_step(check.get());
    // With the argument 1, quick_check stops at the first problem; its first row reads "ok" when
    // nothing is wrong.
    if (rc != SQLITE_ROW) return fail(failure_text(db, rc));
    if (column_text(check.get(), 0) != std::optional<std::string>("ok"))
        return fail(fmt::format(TEXT_HISTORY_DAMAGED, sqlite3_errstr(SQLITE_CORRUPT), path_to_text(db.file())));
    return {};
}

Result<HistoryDb> open_db(AppContext& app, bool check_before_use) {
    auto data = app.folders.roaming_data();
    if (!data) return fail(std::string(NO_DATA_DIR));
    std::filesystem::path dir = *data / "Qelvory";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(os_error_text(ec));
    // An absolute name can never be read as a "file:" URI, which the open flags allow.
    std::filesystem::path file = std::filesystem::absolute(dir / HISTORY_FILE_NAME, ec);
    if (ec) return fail(os_error_text(ec));

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path_to_system_text(file).c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // Wrapped before rc is checked, because sqlite3_open_v2 can hand back a handle even when it
    // fails; the HistoryDb then closes it on every return below.
    HistoryDb db(raw, file);
    if (rc != SQLITE_OK) return fail(raw ? failure_text(db, rc) : std::string(sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 1);
    // A lock held by another connection is waited on for up to HISTORY_BUSY_TIMEOUT_MS before a
    // step fails as busy.
    sqlite3_busy_timeout(raw, HISTORY_BUSY_TIMEOUT_MS);

    // A file made by a later version, or a table of another program, is read and written by neither.
    {
        Statement version(raw, "PRAGMA user_version");
        if (!version.ok()) return fail(failure_text(db, sqlite3_errcode(raw)));
        rc = sqlite3_step(version.get());
        if (rc != SQLITE_ROW) return fail(failure_text(db, rc));
        const sqlite3_int64 found = sqlite3_column_int64(version.get(), 0);
        if (found > HISTORY_SCHEMA_VERSION) return fail(fmt::format(TEXT_HISTORY_NEWER, found, path_to_text(file)));
    }
    auto columns = own_columns(db);
    if (!columns) return fail(columns.error());
    if (!*columns) return fail(fmt::format(TEXT_HISTORY_FOREIGN, path_to_text(file)));
    const size_t have = **columns;
    // Lookups skip the whole-file check only when the table is already complete, so any creation
    // or migration is preceded by the check and nothing is written into a damaged file.
    if (check_before_use || have < std::size(OWN_COLUMNS)) {
        if (auto intact = check_intact(db); !intact) return fail(intact.error());
    }
    // A count of 0 means there is no snaps table, so the full schema, upload columns included, is
    // created.
    if (have == 0 && sqlite3_exec(raw, SCHEMA_SQL.data(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(failure_text(db, sqlite3_errcode(raw)));
    // Only the columns a table from before the uploads lacks; a failure shows in the statements.
    if (have == COLUMNS_BEFORE_UPLOADS || have == COLUMNS_BEFORE_UPLOADS + 1) {
        // A count of 5 starts at MIGRATIONS[0] and adds both columns; a count of 6 starts at
        // MIGRATIONS[1] and adds only delete_token.
        for (size_t i = have - COLUMNS_BEFORE_UPLOADS; i < std::size(MIGRATIONS); ++i)
            sqlite3_exec(raw, MIGRATIONS[i], nullptr, nullptr, nullptr);
    }
    return db;
}

}  // namespace

Result<HistoryDb> open_history_db(AppContext& app) { return open_db(app, true); }

namespace {

// remote_url and delete_token are not bound, so they stay NULL until set_remote_url fills them.
Status insert_snap_row(AppContext& app, const SnapRecord& record) {
    auto db = open_history_db(app);
    if (!db) return fail(db.error());
    Statement stmt(db->handle(), INSERT_SQL);
    if (!stmt.ok()) return fail(db_error(db->handle()));
    stmt.bind_text(1, record.path);
    stmt.bind_text(2, record.created_at);
    sqlite3_bind_int64(stmt.get(), 3, record.width);
    sqlite3_bind_int64(stmt.get(), 4, record.height);
    return run_update(db->handle(), stmt);
}

}  // namespace

// With a failed status, {"path":"a.png",...} becomes
// {"path":"a.png",...,"history_error":"reason"}; this relies on the record's JSON ending in its
// closing brace.
std::string new_snap_payload(const SnapRecord& record, const Status& recorded) {
    std::string json = snap_record_to_json(record);
    if (recorded) return json;
    json.pop_back();  // the closing brace: the reason goes last
    json += ",\"";
    json += NEW_SNAP_HISTORY_ERROR_MEMBER;
    json += "\":";
    append_json_string(json, recorded.error());
    return json + "}";
}

Status record_snap(AppContext& app, const SnapRecord& record) {
    // The capture stands without its row, but it must never look as if it had one.
    Status inserted = insert_snap_row(app, record);
    if (!inserted) log_line("history row not written for " + record.path + ": " + inserted.error());
    (void)app.events.send(EVENT_NEW_SNAP, new_snap_payload(record, inserted));
    return inserted;
}

Result<std::vector<SnapRecord>> get_history(AppContext& app, std::optional<int64_t> limit) {
    // A limit of 0 or -5 becomes 1, a limit of 10000 becomes 500, and no limit reads 50 rows.
    const int64_t rows = limit ? std::clamp<int64_t>(*limit, 1, HISTORY_MAX_LIMIT) : HISTORY_DEFAULT_LIMIT;
    auto db = open_history_db(app);
    if (!db) return fail(db.error());
    sqlite3* h = db->handle();
    Statement stmt(h, SELECT_SQL);
    if (!stmt.ok()) return fail(db_error(h));
    if (sqlite3_bind_int64(stmt.get(), 1, rows) != SQLITE_OK) return fail(db_error(h));

    std::vector<SnapRecord> out;
    out.reserve(static_cast<size_t>(rows));
    // A step that fails ends the list with the rows read so far, unless the file is damaged:
    // a list cut short there would hide the damage.
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = stmt.get();
        auto path = column_text(s, 0);
        auto created_at = column_text(s, 1);
        auto width = column_u32(s, 2);
        auto height = column_u32(s, 3);
        // Rows with a missing or mistyped field are skipped rather than failing the list, so fewer
        // records than rows may come back.
        if (!path || !created_at || !width || !height) continue;
        // A name with a NUL byte names no file: the system would see only its first part.
        if (path->find('\0') != std::string::npos) continue;
        std::error_code ec;
        (void)std::filesystem::status(path_from_text(*path), ec);
        // A row is also skipped when asking the system about its path reports an error.
        if (ec) continue;

        SnapRecord r;
        r.path = std::move(*path);
        r.created_at = std::move(*created_at);
        r.width = *width;
        r.height = *height;
        r.remote_url = column_text(s, 4);
        if (auto token = column_text(s, 5)) r.delete_token = open_token(app, *token);
        // Every listed record is marked as on the clipboard.
        r.clipboard = true;
        out.push_back(std::move(r));
    }
    // Any other failing code keeps the rows read so far.
    if (is_damage(rc)) return fail(failure_text(*db, rc));
    return out;
}

Status set_remote_url(AppContext& app, const std::string& path, const std::string& url,
                      const std::optional<std::string>& delete_token) {
    auto db = open_history_db(app);
    if (!db) return fail(db.error());
    std::optional<std::string> stored;
    // The token is sealed before anything is written, so a sealing failure leaves the row
    // untouched; with no token, NULL is stored and any earlier token is cleared.
    if (delete_token) {
        auto sealed = seal_token(app, *delete_token);
        if (!sealed) return fail(sealed.error());
        stored = std::move(*sealed);
    }
    sqlite3* h = db->handle();
    Statement stmt(h, SET_URL_SQL);
    if (!stmt.ok()) return fail(db_error(h));
    stmt.bind_text(1, url);
    if (stored) stmt.bind_text(2, *stored);
    else sqlite3_bind_null(stmt.get(), 2);
    stmt.bind_text(3, path);
    // Every row holding this path is updated; a path with no row still returns success.
    return run_update(h, stmt);
}

Status clear_remote_url(AppContext& app, const std::string& path) {
    auto db = open_history_db(app);
    if (!db) return fail(db.error());
    sqlite3* h = db->handle();
    Statement stmt(h, CLEAR_URL_SQL);
    if (!stmt.ok()) return fail(db_error(h));
    stmt.bind_text(1, path);
    // As in set_remote_url, finding no matching row is not an error.
    return run_update(h, stmt);
}

Result<HistoryDb> open_history_db_for_lookup(AppContext& app) {
    // Asked for every picture a page shows: the schema is checked, the whole file is not.
    return open_db(app, false);
}

}  // namespace qelvory
