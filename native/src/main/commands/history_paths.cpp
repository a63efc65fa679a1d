#include "commands/history_paths.h"

#include <sqlite3.h>

#include <optional>

#include "commands/history.h"

namespace qelvory {
namespace {

constexpr const char* ROWS_AFTER_SQL = "SELECT id, path FROM snaps WHERE id > ?1 ORDER BY id";
constexpr const char* ROW_STILL_SQL = "SELECT 1 FROM snaps WHERE id = ?1 AND path = ?2";
// Read from the end of the primary key, not by a scan.
constexpr const char* LAST_ID_SQL = "SELECT max(id) FROM snaps";

class Query {
public:
    Query(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Query() { sqlite3_finalize(stmt_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The newest row's id (0 for an empty table), or nothing when the database does not answer.
std::optional<int64_t> last_id(sqlite3* db) {
    Query q(db, LAST_ID_SQL);
    if (!q.get() || sqlite3_step(q.get()) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(q.get(), 0);
}

// Drops the ids whose row is gone or holds another path now. False when the database did not answer.
bool confirm(sqlite3* db, std::vector<int64_t>& ids, const std::string& path) {
    Query q(db, ROW_STILL_SQL);
    if (!q.get()) return false;
    std::vector<int64_t> kept;
    for (int64_t id : ids) {
        sqlite3_reset(q.get());
        sqlite3_bind_int64(q.get(), 1, id);
        sqlite3_bind_text(q.get(), 2, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(q.get());
        if (rc == SQLITE_ROW) kept.push_back(id);
        else if (rc != SQLITE_DONE) return false;
    }
    ids = std::move(kept);
    return true;
}

}  // namespace

bool HistoryPaths::contains(AppContext& app, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto db = open_history_db_for_lookup(app);
    if (!db) return false;
    sqlite3* h = db->handle();
    if (auto kept = rows_.find(path); kept != rows_.end()) {
        if (!confirm(h, kept->second, path)) return false;
        if (!kept->second.empty()) return true;
        rows_.erase(kept);
    }
    // A history made anew (its file removed from outside) starts its ids again: read it afresh.
    const auto newest = last_id(h);
    if (!newest) return false;
    if (*newest < read_up_to_) {
        rows_.clear();
        read_up_to_ = 0;
    }
    Query q(h, ROWS_AFTER_SQL);
    if (!q.get()) return false;
    sqlite3_bind_int64(q.get(), 1, read_up_to_);
    // A step that fails keeps what was read so far; the next miss reads on from there.
    while (sqlite3_step(q.get()) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(q.get(), 0);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 1));
        if (sqlite3_column_type(q.get(), 1) == SQLITE_TEXT && text)
            rows_[std::string(text, static_cast<size_t>(sqlite3_column_bytes(q.get(), 1)))].push_back(id);
        read_up_to_ = id;
    }
    return rows_.contains(path);
}

}  // namespace qelvory
