// A console program that starts the way the Windows program does, as far as it can without a web
// view host: program_entry around run_app with the Windows single-instance guard. Its modes:
//   run    the built-in configuration, then the guard; a first copy finds no shell and fails
//          start-up (status 101), a later copy hands over to the running one (status 0)
//   throw  an exception escapes the run (status 101)
//   ok     the run returns 0
#include <stdexcept>
#include <string>
#include <vector>

#include "app/run_app.h"
#include "config/builtin_config.h"
#include "config/embedded_pages.h"
#include "platform/windows/single_instance_windows.h"

using namespace qelvory;

// Without WebView2 there is no shell to start on this platform.
constexpr const char* NO_SHELL = "no web view host in this build";

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const std::string mode = argc > 1 ? argv[1] : "";
    return program_entry(argc, argv, [&]() -> int {
        if (mode == "throw") throw std::runtime_error("the probe threw");
        if (mode == "ok") return 0;
        win::WindowsSingleInstanceGuard guard;
        AppPlatform platform{guard, args, [] { return make_builtin_app_config(EmbeddedPages::builtin()); },
                             []() -> Result<AppRuntime> { return fail(NO_SHELL); }};
        return run_app(platform);
    });
}
