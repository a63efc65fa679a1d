#pragma once
// Whether the history records a path: the local-file URL scheme serves only such files, and the
// opener opens only them. Asked for every thumbnail, so the answer must not cost a scan of the
// table, which has no index on path (and keeps its schema). Rows are never deleted and a row's
// path never changes, so a path once seen stays true: the paths are kept here, and a path not
// among them makes only the rows added since the last look be read, by their id (the primary
// key), before the answer is no. Any thread; a call may wait on the database.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include "app/app_context.h"

namespace qelvory {

class HistoryPaths {
public:
    bool contains(AppContext& app, const std::string& path);

private:
    std::mutex mutex_;
    std::unordered_set<std::string> paths_;
    int64_t read_up_to_ = 0;  // every row with an id up to this one is in paths_
};

}  // namespace qelvory
