/*
 * Starts the program in a fixed order. It builds the configuration on a separate thread with a
 * large stack and waits for it. Next it asks the single-instance guard whether this copy runs or
 * hands over. Then it starts the services and wires the shell's handlers to them before running
 * the event loop. The pointer `running` is shared with the second-instance callback and stays null
 * until the services exist. Every fatal start failure writes to standard error and returns 101.
 */
#include "app/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "app/handlers.h"
#include "app/setup.h"
#include "commands/dispatch.h"
#include "commands/history.h"
#include "commands/hotkey_autostart.h"
#include "commands/page_tokens.h"
#include "core/os_error.h"

namespace qelvory {
namespace {

// The status of every fatal start failure, and of any exception that escapes program_entry's run.
constexpr int FATAL_STATUS = 101;

// Flushes so the text reaches standard error before the caller returns the status.
int fatal(const char* where, const std::string& message) {
    std::fprintf(stderr, "%s\n  at %s\n", message.c_str(), where);
    std::fflush(stderr);
    return FATAL_STATUS;
}

// Shared with the configuration thread; run_app reads it only after pthread_join, so no lock is
// taken.
struct ConfigJob {
    std::function<BuiltinAppConfig()>* build;
    std::optional<BuiltinAppConfig> config;
    std::string failure;
};

void* config_thread_main(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    pthread_setname_np(pthread_self(), "gen-config");
    try {
        // No exception may leave the thread function; any throw leaves config empty and the text
        // in failure.
        job->config = (*job->build)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

int run_app(AppPlatform& p) {
    // The configuration is built on a thread with a large stack, never on the main thread.
    ConfigJob job{&p.build_config, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONFIG_THREAD_STACK_BYTES);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, config_thread_main, &job);
    // The attributes are needed only by pthread_create, so they are destroyed whether or not
    // creation succeeded.
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return fatal("run_app", "unable to create thread with 8MiB stack: " + os_error_text(rc));
    pthread_join(thread, nullptr);
    // An empty config means build threw; a throw of a non-standard type reads "unknown error".
    if (!job.config) {
        std::fprintf(stderr, "the generated configuration failed during creation: %s\n", job.failure.c_str());
        return FATAL_STATUS;
    }
    const BuiltinAppConfig& config = *job.config;

    // The single-instance guard initialises first: a second copy hands over and ends here.
    AppContext* running = nullptr;
    // The callback may fire before the services exist; while running is null such requests are
    // dropped.
    auto role = p.guard.acquire(config.identifier, p.argv,
                                [&running](const std::vector<std::string>& args, const std::string& cwd) {
                                    if (running) on_second_instance(*running, args, cwd);
                                });
    // Gives the optional report to the person who started the program, then the standard error
    // line and status 101.
    const auto start_failed = [&p](const std::string& why) {
        const std::string message = "Qelvory failed to start: " + why;
        if (p.tell_start_failure) p.tell_start_failure(message);
        return fatal("run_app", message);
    };
    if (!role) return start_failed(role.error());
    // Another copy already runs and received this copy's arguments, so this one ends with 0.
    if (*role == InstanceRole::HandedOver) return 0;

    auto runtime = p.start_services();
    if (!runtime) return start_failed(runtime.error());
    AppContext& app = *runtime->app;
    // The configuration lives in this frame, which outlasts the shell loop started below.
    app.config = &config;
    app.program_args = p.argv;
    // From here on, second-instance requests reach on_second_instance.
    running = &app;
    // The hotkey service reports every event to on_hotkey.
    app.hotkey.set_handler([&app](const Shortcut& s, const HotkeyEvent& e) { on_hotkey(app, s, e); });

    ShellHandlers handlers;
    handlers.on_window_event = [&app](std::string_view label, WindowEvent& e) { on_main_window_event(app, label, e); };
    const Shortcut default_hotkey = DEFAULT_HOTKEY;
    // Runs later from the shell; a failure is reported here and its Status is still returned to
    // the shell.
    handlers.setup = [&app, &p, default_hotkey] {
        Status set_up = setup_app(app, default_hotkey);
        if (!set_up && p.tell_start_failure) p.tell_start_failure("Qelvory failed to start: " + set_up.error());
        return set_up;
    };
    handlers.dispatch = [&app](CommandCall call) { return dispatch_command(app, std::move(call)); };
    handlers.file_allowed = [&app](const std::string& path) { return history_has_path(app, path); };
    // Beside the history; without a data folder every call fails with the system's text.
    auto tokens = std::make_shared<PageTokenStore>(
        app.folders.roaming_data().value_or("/nonexistent") / "Qelvory" / PAGE_TOKENS_FILE_NAME, app.protected_store);
    // Both lambdas share one store, which lives as long as the shell keeps the handlers.
    handlers.token_get = [tokens](const std::string& name) { return tokens->get(name); };
    handlers.token_set = [tokens](const std::string& name, const std::string& value) { return tokens->set(name, value); };
    return runtime->shell->run(config, std::move(handlers));
}

// The arguments are unused; an exception escaping run becomes status 101 with its message on
// standard error.
int program_entry(int argc, char** argv, const std::function<int()>& run) {
    (void)argc;
    (void)argv;
    try {
        return run();
    } catch (const std::exception& e) {
        return fatal("program_entry", e.what());
    } catch (...) {
        return fatal("program_entry", "unknown error");
    }
}

}  // namespace qelvory
