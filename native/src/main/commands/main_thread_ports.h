#pragma once
// Runs a long command (a capture's pause and screen grabs, a GIF recording) on a worker so the
// main loop keeps painting windows and serving the clipboard and the tray meanwhile. The ports
// that touch the display (screen capture, clipboard) are carried to the main thread for each
// call; the worker waits for them, never the other way round.
#include <functional>
#include <string>

#include "commands/app_context.h"
#include "core/result.h"

namespace qelvory {

// Runs body on the shell's worker pool with an AppContext whose screen and clipboard calls run
// on the main thread, then answers through respond (callable from any thread).
void run_off_main_loop(AppContext& app, std::function<Result<std::string>(AppContext&)> body,
                       std::function<void(Result<std::string>)> respond);

}  // namespace qelvory
