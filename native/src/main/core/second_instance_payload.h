#pragma once
// The text a second copy of the program hands to the running copy.
#include <string>
#include <string_view>
#include <vector>

namespace qelvory {

// "{cwd}|{args joined by |}" followed by one NUL byte.
std::string encode_second_instance_payload(const std::string& cwd, const std::vector<std::string>& args);
// Bytes up to the first NUL, invalid UTF-8 replaced by U+FFFD, split at "|": cwd, then args.
void decode_second_instance_payload(std::string_view bytes, std::string& cwd, std::vector<std::string>& args);

}  // namespace qelvory
