#pragma once
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace qelvory {

// Writes the whole buffer in one go, creating or truncating the file; the error is the system's text.
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace qelvory
