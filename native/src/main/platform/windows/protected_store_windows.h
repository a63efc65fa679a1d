#pragma once
// Per-user data protection of Windows (DPAPI): only the same user account on the same machine
// can unprotect what protect() gave. Never prompts.
#include "platform/protected_store.h"

namespace qelvory::win {

class WindowsProtectedStore : public ProtectedStore {
public:
    Result<std::string> protect(std::string_view plain) override;
    // Data of another user, or damaged data, fails with the system's text.
    Result<std::string> unprotect(std::string_view sealed) override;
};

}  // namespace qelvory::win
