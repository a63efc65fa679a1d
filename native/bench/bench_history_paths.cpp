// The file scheme's history check (HistoryPaths::contains) on histories of 1,000 and 100,000
// rows: a listed path (a thumbnail of the main page; its rows are confirmed by id), and a path
// the history does not hold (the rows added since the last look are read, by id). Both open the
// database as every history operation does. Beside them, the look-up by path that the table,
// which has no index on path, answers by a scan.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "commands/history.h"
#include "commands/history_paths.h"
#include "platform/fake/fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace qelvory;

std::string shot(int i) { return "/home/u/Pictures/Qelvory/2024-05/snap_2024-05-04_09-07-03-" + std::to_string(i) + ".png"; }

struct History {
    fs::path root;
    fake::FakeApp app;
    HistoryPaths listed;

    explicit History(int rows) {
        std::random_device rd;
        root = fs::temp_directory_path() / ("qelvory-bench-" + std::to_string(rd()));
        app.folders.data_dir = root / "data";
        if (!open_history_db(app.ctx)) std::abort();
        sqlite3* db = nullptr;
        sqlite3_open((root / "data" / "Qelvory" / "history.db").c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO snaps (path, created_at, width, height) VALUES (?1, 'c', 1920, 1080)", -1,
                           &st, nullptr);
        for (int i = 0; i < rows; ++i) {
            const std::string path = shot(i);
            sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        listed.contains(app.ctx, shot(0));  // the first look reads the whole table once
    }
    ~History() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

History& history_of(int rows) {
    static std::map<int, std::unique_ptr<History>> made;
    auto& h = made[rows];
    if (!h) h = std::make_unique<History>(rows);
    return *h;
}

void BM_ListedPath(benchmark::State& state) {
    History& h = history_of(int(state.range(0)));
    const std::string path = shot(int(state.range(0)) - 1);
    for (auto _ : state) benchmark::DoNotOptimize(h.listed.contains(h.app.ctx, path));
}
BENCHMARK(BM_ListedPath)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_UnlistedPath(benchmark::State& state) {
    History& h = history_of(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(h.listed.contains(h.app.ctx, "/etc/shadow"));
}
BENCHMARK(BM_UnlistedPath)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ScanByPath(benchmark::State& state) {
    History& h = history_of(int(state.range(0)));
    const std::string path = shot(int(state.range(0)) - 1);
    for (auto _ : state) {
        auto db = open_history_db_for_lookup(h.app.ctx);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db->handle(), "SELECT 1 FROM snaps WHERE path = ?1 LIMIT 1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        benchmark::DoNotOptimize(sqlite3_step(st));
        sqlite3_finalize(st);
    }
}
BENCHMARK(BM_ScanByPath)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
