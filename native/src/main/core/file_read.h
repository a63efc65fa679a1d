#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace qelvory {

// The whole content of the file at `path`; the error is the system's text.
Result<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path);

// The same, but only for a regular file reached without following a symbolic link in its last
// component: a link, a folder or a device gives an error and nothing is read.
Result<std::vector<uint8_t>> read_regular_file_nofollow(const std::filesystem::path& path);

}  // namespace qelvory
