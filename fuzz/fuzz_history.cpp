// get_history over a real SQLite file whose rows hold values of every storage type, and delete
// tokens that were sealed, tampered with or made up.
#include <fuzzer/FuzzedDataProvider.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/history.h"
#include "core/records.h"
#include "fuzz_support.h"
#include "platform/fake/fakes.h"

namespace {

using namespace qelvory;
namespace fs = std::filesystem;

// This caps the rows written per input, which keeps each run's table small.
constexpr int MAX_ROWS = 24;

// This binds parameter i as one of seven storage kinds: null, any integer, a small integer, a
// double, a blob, random text, or the caller's chosen text for that column.
void bind_any(FuzzedDataProvider& in, sqlite3_stmt* stmt, int i, const std::string& text_choice) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: sqlite3_bind_null(stmt, i); break;
        case 1: sqlite3_bind_int64(stmt, i, in.ConsumeIntegral<int64_t>()); break;
        case 2: sqlite3_bind_int64(stmt, i, in.ConsumeIntegralInRange<int64_t>(-1, 5000)); break;
        case 3: sqlite3_bind_double(stmt, i, in.ConsumeFloatingPoint<double>()); break;
        case 4: {
            const std::string blob = in.ConsumeRandomLengthString(24);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because blob is
            // destroyed at the break.
            sqlite3_bind_blob(stmt, i, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
            break;
        }
        case 5: {
            const std::string t = in.ConsumeRandomLengthString(40);
            sqlite3_bind_text(stmt, i, t.data(), int(t.size()), SQLITE_TRANSIENT);
            break;
        }
        default: sqlite3_bind_text(stmt, i, text_choice.data(), int(text_choice.size()), SQLITE_TRANSIENT);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = fuzz::process_temp_dir();
    std::error_code ec;
    // The data folder is wiped so each run's history starts empty, while the files folder is kept,
    // so f0 to f7 may already exist from earlier runs.
    fs::remove_all(root / "data", ec);
    fs::create_directories(root / "files", ec);

    FuzzedDataProvider in(data, size);
    fake::FakeApp fx;
    fx.folders.data_dir = root / "data";
    // The database is opened only after data_dir points at the freshly wiped folder.
    auto db = open_history_db(fx.ctx);
    FUZZ_CHECK(db.has_value());
    sqlite3* h = db->handle();

    // Rows written straight into the table, typed by the input.
    sqlite3_stmt* raw = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(h,
                                  "INSERT INTO snaps (path, created_at, width, height, remote_url, delete_token) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                  -1, &raw, nullptr) == SQLITE_OK);
    // Files named by the sealed rows, one each, so their records can be found in the answer.
    std::map<std::string, std::optional<std::string>> sealed;
    const int rows = in.ConsumeIntegralInRange(0, MAX_ROWS);
    for (int row = 0; row < rows; ++row) {
        // Raw rows share eight file names, which may or may not exist, so rows name both present
        // and missing files, and duplicates occur.
        const std::string file = (root / "files" / ("f" + std::to_string(in.ConsumeIntegralInRange(0, 7)))).string();
        if (in.ConsumeBool()) std::ofstream(file).put('x');
        // One row in four goes through set_remote_url instead, so its token is stored in the
        // sealed form.
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            // Through the command, with a token the store seals; the file is this row's alone.
            const std::string own = (root / "files" / ("sealed" + std::to_string(row))).string();
            std::ofstream(own).put('x');
            sqlite3_stmt* ins = nullptr;
            // A minimal row with fixed values gives set_remote_url a row to find by path.
            sqlite3_prepare_v2(h, "INSERT INTO snaps (path, created_at, width, height) VALUES (?1, 'now', 4, 4)", -1,
                               &ins, nullptr);
            sqlite3_bind_text(ins, 1, own.data(), int(own.size()), SQLITE_TRANSIENT);
            FUZZ_CHECK(sqlite3_step(ins) == SQLITE_DONE);
            sqlite3_finalize(ins);
            std::optional<std::string> token;
            if (in.ConsumeBool()) token = in.ConsumeRandomLengthString(40);
            FUZZ_CHECK(set_remote_url(fx.ctx, own, "https://x.test/" + std::to_string(row), token).has_value());
            const int change = in.ConsumeIntegralInRange(0, 3);
            // An untouched row, or one with no token, goes into `sealed` with the token that
            // get_history must give back exactly, nullopt included; tampered rows are left out and
            // get only the general checks.
            if (change == 0 || !token) {
                sealed[own] = token;
                continue;
            }
            // Tampered: one byte of the stored form changed, or cut short, or its base64 broken.
            std::string sql = change == 1   ? "UPDATE snaps SET delete_token = substr(delete_token, 1, ?2) WHERE path = ?1"
                              : change == 2 ? "UPDATE snaps SET delete_token = delete_token || ?2 WHERE path = ?1"
                                            : "UPDATE snaps SET delete_token = replace(delete_token, 'Rk', ?2) WHERE path = ?1";
            sqlite3_stmt* up = nullptr;
            sqlite3_prepare_v2(h, sql.c_str(), -1, &up, nullptr);
            sqlite3_bind_text(up, 1, own.data(), int(own.size()), SQLITE_TRANSIENT);
            // Change 1 cuts the stored value to 0 to 12 characters; changes 2 and 3 append or
            // substitute up to six random characters.
            if (change == 1) sqlite3_bind_int(up, 2, in.ConsumeIntegralInRange(0, 12));
            else {
                const std::string extra = in.ConsumeRandomLengthString(6);
                sqlite3_bind_text(up, 2, extra.data(), int(extra.size()), SQLITE_TRANSIENT);
            }
            sqlite3_step(up);
            sqlite3_finalize(up);
            continue;
        }
        // The shared statement must be reset before it can run again, and its old bindings are
        // cleared.
        sqlite3_reset(raw);
        sqlite3_clear_bindings(raw);
        for (int col = 0; col < 6; ++col) {
            std::string text = file;
            if (col == 5) {
                // A made-up protected value, plain text, or the prefix with any tail.
                text = std::string(PROTECTED_TOKEN_PREFIX) + in.ConsumeRandomLengthString(32);
            } else if (col == 1 || col == 4) {
                text = in.ConsumeRandomLengthString(40);
            } else if (col == 0 && in.ConsumeIntegralInRange(0, 5) == 0) {
                // The size is passed with the text, so the NUL and "tail" are stored; the check
                // below requires that no answered path contains a NUL.
                text.push_back('\0');
                text += "tail";
            }
            bind_any(in, raw, col + 1, text);
        }
        // NOT NULL columns refuse some rows; that is the table's own rule.
        (void)sqlite3_step(raw);
    }
    sqlite3_finalize(raw);

    std::optional<int64_t> limit;
    // The limit may be any int64, zero and negative values included.
    if (in.ConsumeBool()) limit = in.ConsumeIntegral<int64_t>();
    auto got = get_history(fx.ctx, limit);
    FUZZ_CHECK(got.has_value());
    // The limit is clamped into 1 to HISTORY_MAX_LIMIT. For example, -7 gives a cap of 1 and a
    // huge value gives HISTORY_MAX_LIMIT; with no limit the cap is HISTORY_DEFAULT_LIMIT.
    const int64_t cap = limit ? std::clamp<int64_t>(*limit, 1, HISTORY_MAX_LIMIT) : HISTORY_DEFAULT_LIMIT;
    FUZZ_CHECK(int64_t(got->size()) <= cap);
    for (const SnapRecord& r : *got) {
        FUZZ_CHECK(r.clipboard);
        FUZZ_CHECK(r.path.find('\0') == std::string::npos);
        // Every answered record must name an existing file, so rows whose files are missing must
        // not appear.
        FUZZ_CHECK(fs::exists(r.path));
        const std::string text = snap_record_to_json(r);
        FUZZ_CHECK(nlohmann::json::accept(text));
        if (auto it = sealed.find(r.path); it != sealed.end()) FUZZ_CHECK(r.delete_token == it->second);
    }
    return 0;
}
