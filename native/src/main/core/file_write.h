#pragma once
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace qelvory {

// Writes the whole buffer so that the file at `path` is only ever absent, the old file, or the new
// file in full: the bytes go to a temporary file beside it, are flushed to disk, and the temporary
// file is renamed over the path. An existing file's mode is kept; a new file gets 0666 less the
// umask, as a plain create would. On any failure the temporary file is removed and the old file
// stays as it was. The error is the system's text. A path that is a symbolic link is written
// through: the temporary file goes beside the file the link leads to, and the link stays.
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Creates an empty file that only its owner may read and write, unless a file is there already
// (which is left as it is).
Status create_private_file(const std::filesystem::path& path);

}  // namespace qelvory
