#include "commands/update.h"

#include "config/builtin_config.h"
#include "core/json_text.h"

#if QELVORY_UPDATER
#include <filesystem>

#include "core/os_error.h"
#include "update/install.h"
#include "update/updater.h"
#endif

namespace qelvory {
namespace {

constexpr const char* NO_UPDATE = "null";
constexpr int INSTALLER_STARTED_EXIT = 0;

// Hands the answer to the main thread, where the page's reply lives.
void answer(AppContext& app, const Responder& respond, Result<std::string> result) {
    app.shell.post_main([respond, result = std::move(result)]() mutable { respond(std::move(result)); });
}

#if QELVORY_UPDATER
struct Updater {
    UpdaterSettings settings;
    std::unique_ptr<HttpClient> http;
};

// A fresh updater for every call, from the built-in settings.
Result<Updater> make_updater(AppContext& app) {
    if (!app.config || !app.launcher) return fail("Updater does not have any endpoints set.");
    auto settings = updater_settings(*app.config, std::string(app.launcher->target()),
                                     std::string(app.launcher->arch()), app.program_args);
    if (!settings) return fail(settings.error());
    auto http = make_http_client({updater_user_agent(*settings), settings->ca_file});
    if (!http) return fail(http.error());
    return Updater{std::move(*settings), std::move(*http)};
}
#endif

}  // namespace

Result<std::optional<std::string>> run_check_update(AppContext& app) {
#if QELVORY_UPDATER
    auto updater = make_updater(app);
    if (!updater) return fail(updater.error());
    auto info = check_for_update(updater->settings, *updater->http);
    if (!info) return fail(info.error());
    if (!*info) return std::optional<std::string>{};
    return std::optional<std::string>((*info)->version);
#else
    (void)app;
    return std::optional<std::string>{};
#endif
}

Result<bool> run_install_update(AppContext& app) {
#if QELVORY_UPDATER
    auto updater = make_updater(app);
    if (!updater) return fail(updater.error());
    auto info = check_for_update(updater->settings, *updater->http);
    if (!info) return fail(info.error());
    if (!*info) return false;
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(os_error_text(ec));
    if (auto ok = download_and_install(updater->settings, **info, *updater->http, *app.launcher, temp); !ok)
        return fail(ok.error());
    return true;
#else
    (void)app;
    return false;
#endif
}

void check_update(AppContext& app, Responder respond) {
    app.shell.run_async([&app, respond = std::move(respond)] {
        auto version = run_check_update(app);
        if (!version) return answer(app, respond, fail(version.error()));
        answer(app, respond, *version ? json_string(**version) : std::string(NO_UPDATE));
    });
}

void install_update(AppContext& app, Responder respond) {
    app.shell.run_async([&app, respond = std::move(respond)]() mutable {
        auto started = run_install_update(app);
        if (!started) return answer(app, respond, fail(started.error()));
        if (!*started) return answer(app, respond, std::string(NO_UPDATE));
        // The installer runs and the process ends. The call stays unanswered: dropping it would
        // show the page a failure in the moment before the window goes.
        new Responder(std::move(respond));
        app.shell.request_exit(INSTALLER_STARTED_EXIT);
    });
}

}  // namespace qelvory
