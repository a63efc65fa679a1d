#pragma once
// The temporary files of write_whole_file, which a process killed in the middle of a write leaves
// behind: ".<name>.tmp-<suffix>" beside the file it was for.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qelvory {

// Whether the name is one that write_whole_file gives a temporary file (on either system).
bool is_write_temporary_name(std::string_view name);

// Removes the regular files of that naming in `dir` (not below it) last written before `before`,
// so that a write of another process under way is left alone. Returns how many went; a folder
// that cannot be read removes nothing.
std::size_t remove_stale_write_temporaries(const std::filesystem::path& dir, std::filesystem::file_time_type before);

}  // namespace qelvory
