#pragma once
#include "core/result.h"

namespace qelvory {

// The per-user start-at-login entry; it starts the running executable without arguments.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Status enable() = 0;
    // Fails with the system's file-not-found text when there is no entry.
    virtual Status disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace qelvory
