#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace qelvory {

enum class InstanceRole {
    Primary,      // this copy runs and listens for later copies
    HandedOver,   // a running copy took our start; exit with 0 now
    Independent,  // a copy holds the lock but answers nobody: run without a guard
};

using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstanceGuard {
public:
    virtual ~SingleInstanceGuard() = default;
    // Must run before any window exists. The handler is called on the main loop.
    virtual Result<InstanceRole> acquire(const std::string& identifier, const std::vector<std::string>& argv,
                                         SecondInstanceHandler handler) = 0;
};

// The hand-over message: "{cwd}|{args joined by |}" followed by one NUL byte.
inline constexpr unsigned SECOND_INSTANCE_COPYDATA_ID = 1542;
std::string encode_second_instance_payload(const std::string& cwd, const std::vector<std::string>& args);
// Bytes up to the first NUL, invalid UTF-8 replaced by U+FFFD, split at "|": cwd, then args.
void decode_second_instance_payload(std::string_view bytes, std::string& cwd, std::vector<std::string>& args);

}  // namespace qelvory
