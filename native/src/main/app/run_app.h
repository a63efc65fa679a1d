#pragma once
#include <functional>
#include <string>
#include <vector>

#include "commands/app_context.h"
#include "config/builtin_config.h"
#include "platform/single_instance.h"

namespace qelvory {

inline constexpr size_t CONFIG_THREAD_STACK_BYTES = 8u * 1024 * 1024;

// The shell and the services of a copy that runs: made only after the single-instance guard let
// this copy start, so a second copy never opens the display or makes a window.
struct AppRuntime {
    ShellHost* shell = nullptr;
    AppContext* app = nullptr;  // its shell is `shell`
};

// What run_app needs from the platform; main.cpp supplies the real ones.
struct AppPlatform {
    SingleInstanceGuard& guard;
    std::vector<std::string> argv;
    // Builds the configuration; runs on the configuration thread.
    std::function<BuiltinAppConfig()> build_config;
    // Initialises the toolkit and makes the services; the error is the shell's text.
    std::function<Result<AppRuntime>()> start_services;
    // Tells a start that fails where the person who started it looks (standard error is written
    // in any case); may be empty.
    std::function<void(const std::string& report)> tell_start_failure = {};
};

// Registers the services and handlers, builds the configuration on its own thread, then runs the
// shell's event loop. Returns the exit status.
int run_app(AppPlatform& platform);

// The process entry: a normal return of run_app gives its status, a fatal error 101.
int program_entry(int argc, char** argv, const std::function<int()>& run);

}  // namespace qelvory
