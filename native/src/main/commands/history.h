#pragma once
// The capture history: SQLite file history.db in <roaming data>/Qelvory, table snaps.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_context.h"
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
    explicit HistoryDb(sqlite3* db, std::filesystem::path file = {}) : db_(db), file_(std::move(file)) {}
    HistoryDb(HistoryDb&& other) noexcept : db_(other.db_), file_(std::move(other.file_)) { other.db_ = nullptr; }
    HistoryDb& operator=(HistoryDb&& other) noexcept;
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;
    ~HistoryDb();

    sqlite3* handle() const { return db_; }
    const std::filesystem::path& file() const { return file_; }

private:
    sqlite3* db_;
    std::filesystem::path file_;
};

// The user_version this program writes its table under (it sets none); a larger one is a later
// version's file, which is left alone.
inline constexpr int64_t HISTORY_SCHEMA_VERSION = 0;
inline constexpr const char* TEXT_HISTORY_DAMAGED = "the history database is damaged ({}) and is left as it is: {}";
inline constexpr const char* TEXT_HISTORY_NEWER =
    "the history database is from a newer version of Qelvory (schema version {}) and is left as it is: {}";
inline constexpr const char* TEXT_HISTORY_FOREIGN =
    "the history database has a table snaps that is not Qelvory's and is left as it is: {}";

// Opens (creating when needed) the history database and brings its table up to date. Refuses,
// writing nothing, a file SQLite finds damaged, a later version's file and a snaps table whose
// columns are not ours.
Result<HistoryDb> open_history_db(AppContext& app);
// The same without the whole-file check, for the look-ups asked for every picture a page shows.
Result<HistoryDb> open_history_db_for_lookup(AppContext& app);

// Inserts the capture's row, then sends qelvory:new-snap to the main window when it exists. The
// capture stands either way; the row's failure is returned, and the event carries it too.
Status record_snap(AppContext& app, const SnapRecord& record);

// The qelvory:new-snap payload: the SnapRecord, and when its row could not be written, one more
// member last, this one, with the reason as a string.
inline constexpr const char* NEW_SNAP_HISTORY_ERROR_MEMBER = "history_error";
std::string new_snap_payload(const SnapRecord& record, const Status& recorded);

// Page commands.
Result<std::vector<SnapRecord>> get_history(AppContext& app, std::optional<int64_t> limit);
Status set_remote_url(AppContext& app, const std::string& path, const std::string& url,
                      const std::optional<std::string>& delete_token);
Status clear_remote_url(AppContext& app, const std::string& path);

}  // namespace qelvory
