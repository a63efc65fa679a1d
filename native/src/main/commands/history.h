#pragma once
// The capture history: SQLite file history.db in <roaming data>/Qelvory, table snaps.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "core/records.h"
#include "core/result.h"

struct sqlite3;

namespace qelvory {

inline constexpr int64_t HISTORY_DEFAULT_LIMIT = 50;
inline constexpr int64_t HISTORY_MAX_LIMIT = 500;
inline constexpr int HISTORY_BUSY_TIMEOUT_MS = 5000;
// A delete token at rest: this prefix, then the base64 of the protected store's sealed value.
// A value without it was written in plain text by an earlier version and reads as it stands.
inline constexpr std::string_view PROTECTED_TOKEN_PREFIX = "qlvp1:";

// One open connection; closed when the object goes.
class HistoryDb {
public:
    explicit HistoryDb(sqlite3* db) : db_(db) {}
    HistoryDb(HistoryDb&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    HistoryDb& operator=(HistoryDb&& other) noexcept;
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;
    ~HistoryDb();

    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_;
};

// Opens (creating when needed) the history database and brings its table up to date.
Result<HistoryDb> open_history_db(AppContext& app);

// Inserts the capture's row, then sends qelvory:new-snap to the main window when it exists.
// Never fails: every failure is dropped.
void record_snap(AppContext& app, const SnapRecord& record);

// Page commands.
Result<std::vector<SnapRecord>> get_history(AppContext& app, std::optional<int64_t> limit);
Status set_remote_url(AppContext& app, const std::string& path, const std::string& url,
                      const std::optional<std::string>& delete_token);
Status clear_remote_url(AppContext& app, const std::string& path);

}  // namespace qelvory
