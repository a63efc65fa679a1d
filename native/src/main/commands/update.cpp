/*
 * Each call builds a fresh updater from the built-in settings and uses it to check for an update
 * or to download and install one. In a build without the updater, both report that nothing newer
 * exists. install_update asks the program to end once the installer has started.
 */
#include "commands/update.h"

#include "config/builtin_config.h"

#if QELVORY_UPDATER
#include <filesystem>

#include "core/os_error.h"
#include "update/install.h"
#include "update/updater.h"
#endif

namespace qelvory {
namespace {

constexpr int INSTALLER_STARTED_EXIT = 0;

#if QELVORY_UPDATER
struct Updater {
    UpdaterSettings settings;
    std::unique_ptr<HttpClient> http;
};

// A fresh updater for every call, from the built-in settings.
Result<Updater> make_updater(AppContext& app) {
    // Without a configuration or a launcher there is nothing to build the settings from.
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
    // A check that succeeds but finds nothing newer gives an empty optional, not an error.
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
    // If no newer release exists, nothing is downloaded and the result is false.
    if (!*info) return false;
    std::error_code ec;
    // The installer is downloaded into the system's temporary folder. If that folder cannot be
    // found, the install fails before the download.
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

Result<bool> install_update(AppContext& app) {
    auto started = run_install_update(app);
    // The installer runs and the process ends.
    if (started && *started) app.shell.request_exit(INSTALLER_STARTED_EXIT);
    return started;
}

}  // namespace qelvory
