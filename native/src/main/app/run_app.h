#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "config/builtin_config.h"
#include "platform/single_instance.h"

namespace qelvory {

inline constexpr size_t CONFIG_THREAD_STACK_BYTES = 8u * 1024 * 1024;

// What run_app needs from the platform; main.cpp supplies the real ones.
struct AppPlatform {
    SingleInstanceGuard& guard;
    ShellHost& shell;
    AppContext& app;  // its shell is `shell`
    std::vector<std::string> argv;
    // Builds the configuration; runs on the configuration thread.
    std::function<BuiltinAppConfig()> build_config;
};

// Registers the services and handlers, builds the configuration on its own thread, then runs the
// shell's event loop. Returns the exit status.
int run_app(AppPlatform& platform);

// The process entry: a normal return of run_app gives its status, a fatal error 101.
int program_entry(int argc, char** argv, const std::function<int()>& run);

}  // namespace qelvory
