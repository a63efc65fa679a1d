#include "core/write_temporaries.h"

#include <system_error>

namespace qelvory {
namespace {

constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr std::size_t MAX_SUFFIX = 24;  // six letters from mkstemp; a process id and a count on Windows

bool suffix_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

}  // namespace

bool is_write_temporary_name(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return false;
    const std::size_t mark = name.rfind(TEMPORARY_MARK);
    if (mark == std::string_view::npos || mark < 2) return false;  // the file's own name is not empty
    const std::string_view suffix = name.substr(mark + TEMPORARY_MARK.size());
    if (suffix.empty() || suffix.size() > MAX_SUFFIX) return false;
    for (char c : suffix)
        if (!suffix_char(c)) return false;
    return true;
}

std::size_t remove_stale_write_temporaries(const std::filesystem::path& dir, std::filesystem::file_time_type before) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // Links are not followed: only a file of our own making is ours to remove.
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        if (!is_write_temporary_name(it->path().filename().string())) continue;
        const auto written = std::filesystem::last_write_time(it->path(), entry_ec);
        if (entry_ec || written >= before) continue;
        if (std::filesystem::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
}

}  // namespace qelvory
