#pragma once
// check_update and install_update: they wait on the network, so the dispatcher runs them on the
// shell's worker pool, never on the event loop, and answers through the main thread.
#include <optional>
#include <string>

#include "commands/app_context.h"

namespace qelvory {

// The bodies, run on the calling thread. check: the newer version, or nothing.
Result<std::optional<std::string>> run_check_update(AppContext& app);
// install: false when no newer release is offered; true once the installer has started.
Result<bool> run_install_update(AppContext& app);
// install_update's body: run_install_update, and once the installer has started the program is
// asked to end.
Result<bool> install_update(AppContext& app);

}  // namespace qelvory
