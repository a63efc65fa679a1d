#pragma once
// Shared by the fuzz targets: a broken invariant aborts with its line, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include <glib.h>

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace qelvory::fuzz {

// Well-formed UTF-8 by GLib's reading, which is independent of ours; NUL counts as a character.
inline bool valid_utf8(std::string_view s) {
    while (true) {
        const size_t nul = s.find('\0');
        const std::string_view part = s.substr(0, nul);
        if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        s.remove_prefix(nul + 1);
    }
}

// A private folder for the life of the fuzzing process; in memory where the system has a
// memory file system, since SQLite and whole-file writes sync every change to the disk.
inline const std::filesystem::path& process_temp_dir() {
    static const std::filesystem::path dir = [] {
        std::random_device rd;
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
        auto p = base / ("qelvory-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(process_temp_dir(), ec);
        });
        return p;
    }();
    return dir;
}

}  // namespace qelvory::fuzz
