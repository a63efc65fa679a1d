#pragma once
// Whether the history records a path: the local-file URL scheme serves only such files, and the
// opener opens only them. Asked for every thumbnail, so the answer must not cost a scan of the
// table, which has no index on path (and keeps its schema). Each path seen is kept here with the
// ids of its rows: a kept path is confirmed by looking its rows up by id (the primary key), so a
// row removed from outside is no longer served; a path not kept makes only the rows added since
// the last look be read, by id, before the answer is no. Either way the cost does not grow with
// the history. Any thread; a call may wait on the database.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/app_context.h"

namespace qelvory {

class HistoryPaths {
public:
    bool contains(AppContext& app, const std::string& path);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<int64_t>> rows_;  // path: the ids of its rows
    int64_t read_up_to_ = 0;  // every row with an id up to this one has been read
};

}  // namespace qelvory
