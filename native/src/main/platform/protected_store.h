#pragma once
#include <string>
#include <string_view>

#include "core/result.h"

namespace qelvory {

// Per-user data protection: what protect() gives back only this user can unprotect().
class ProtectedStore {
public:
    virtual ~ProtectedStore() = default;
    virtual Result<std::string> protect(std::string_view plain) = 0;
    virtual Result<std::string> unprotect(std::string_view sealed) = 0;
};

}  // namespace qelvory
