#include "commands/history_paths.h"

#include <sqlite3.h>

#include <optional>

#include "commands/history.h"

namespace qelvory {
namespace {

constexpr const char* ROWS_AFTER_SQL = "SELECT id, path FROM snaps WHERE id > ?1 ORDER BY id";
// Read from the end of the primary key, not by a scan.
constexpr const char* LAST_ID_SQL = "SELECT max(id) FROM snaps";

// The newest row's id (0 for an empty table), or nothing when the database does not answer.
std::optional<int64_t> last_id(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    std::optional<int64_t> id;
    if (sqlite3_prepare_v2(db, LAST_ID_SQL, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        id = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return id;
}

}  // namespace

bool HistoryPaths::contains(AppContext& app, const std::string& path) {
    std::lock_guard lock(mutex_);
    if (paths_.contains(path)) return true;
    auto db = open_history_db(app);
    if (!db) return false;
    // A history made anew (its file removed from outside) starts its ids again: read it afresh.
    const auto newest = last_id(db->handle());
    if (!newest) return false;
    if (*newest < read_up_to_) {
        paths_.clear();
        read_up_to_ = 0;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db->handle(), ROWS_AFTER_SQL, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_bind_int64(stmt, 1, read_up_to_);
    // A step that fails keeps what was read so far; the next miss reads on from there.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        if (sqlite3_column_type(stmt, 1) == SQLITE_TEXT && text)
            paths_.emplace(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 1)));
        read_up_to_ = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return paths_.contains(path);
}

}  // namespace qelvory
