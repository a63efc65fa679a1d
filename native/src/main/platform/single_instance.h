#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/second_instance_payload.h"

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

// Marks the hand-over message; its payload is encode_second_instance_payload's text.
inline constexpr unsigned SECOND_INSTANCE_COPYDATA_ID = 1542;

}  // namespace qelvory
