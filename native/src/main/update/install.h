#pragma once
#include <filesystem>
#include <functional>

#include "core/result.h"
#include "platform/installer_launcher.h"
#include "update/http_client.h"
#include "update/manifest.h"
#include "update/updater.h"

namespace qelvory {

// Downloads the release, verifies its signature before anything is written, places the installer
// in a new folder under `temp_parent` and starts it. Success means the installer runs and the
// program should end now.
Status download_and_install(const UpdaterSettings& settings, const UpdateInfo& update, HttpClient& http,
                            InstallerLauncher& launcher, const std::filesystem::path& temp_parent);

}  // namespace qelvory
