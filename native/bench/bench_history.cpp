// get_history on a history of 1000 captures whose files all exist: the page's usual limit of 3
// and the largest, 500. Each call opens the database, runs the schema and migrations, selects
// and asks the file system about each row, as the command does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "commands/history.h"
#include "platform/fake/fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace qelvory;

constexpr int ROWS = 1000;

struct HistoryOf1000 {
    fs::path root;
    fake::FakeApp app;

    HistoryOf1000() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("qelvory-bench-" + std::to_string(rd()));
        fs::create_directories(root / "shots");
        app.folders.data_dir = root / "data";
        // open_history_db runs first so the schema exists; the rows are then written straight into
        // the file it is expected to make under data_dir, in one transaction so the 1000 inserts
        // commit once.
        if (!open_history_db(app.ctx)) std::abort();
        sqlite3* db = nullptr;
        sqlite3_open((root / "data" / "Qelvory" / "history.db").c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO snaps (path, created_at, width, height, remote_url) VALUES (?1, ?2, 1920, "
                           "1080, ?3)",
                           -1, &st, nullptr);
        for (int i = 0; i < ROWS; ++i) {
            std::string file = (root / "shots" / ("snap_2024-05-04_09-07-03-" + std::to_string(i) + ".png")).string();
            // Each row gets a real file, so get_history's file-system check finds every one and
            // the result holds the full limit.
            std::ofstream(file) << "png";
            std::string url = "https://i.example/" + std::to_string(i);
            // SQLITE_TRANSIENT has sqlite copy the text, since file and url are destroyed at the
            // end of each pass; the fixed date can stay SQLITE_STATIC.
            sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, "2024-05-04T09:07:03.045+02:00", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            // Reset lets the one prepared statement be bound and stepped again for the next row.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~HistoryOf1000() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_GetHistory(benchmark::State& state) {
    // Built on the first call and shared by both limits, so setup is never timed; its destructor
    // removes the folder at exit.
    static HistoryOf1000 fixture;
    const int64_t limit = state.range(0);
    for (auto _ : state) {
        auto rows = get_history(fixture.app.ctx, limit);
        // Any limit up to ROWS must come back whole; a short or failed result marks the run as an
        // error instead of timing other work.
        if (!rows || rows->size() != static_cast<size_t>(limit)) {
            state.SkipWithError("unexpected result");
            break;
        }
        benchmark::DoNotOptimize(rows->data());
    }
    state.SetItemsProcessed(state.iterations() * limit);
}
BENCHMARK(BM_GetHistory)->Arg(3)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
