#pragma once
// check_update and install_update: they run on the shell's worker pool, never on the event loop,
// and answer through the main thread.
#include <functional>
#include <optional>
#include <string>

#include "commands/app_context.h"

namespace qelvory {

using Responder = std::function<void(Result<std::string>)>;

void check_update(AppContext& app, Responder respond);
void install_update(AppContext& app, Responder respond);

// The bodies, run on the calling thread. check: the newer version, or nothing.
Result<std::optional<std::string>> run_check_update(AppContext& app);
// install: false when no newer release is offered; true once the installer has started.
Result<bool> run_install_update(AppContext& app);

}  // namespace qelvory
