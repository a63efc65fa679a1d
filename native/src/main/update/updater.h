#pragma once
// The updater: the check against the feed, and the install of a newer release.
#include <optional>
#include <string>
#include <vector>

#include "config/builtin_config.h"
#include "core/result.h"
#include "update/http_client.h"
#include "update/manifest.h"

namespace qelvory {

enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;   // base64 of a minisign public-key file
    std::string ca_file;  // empty: the system's trust store
    std::string product_name;
    std::string version;  // the running version's text
    SemVer current;
    std::string target;  // the operating system of the platform keys: "linux", "windows"
    std::string arch;    // "x86_64"
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::vector<std::string> program_args;  // the program's own arguments, its path left out
};

// Fails with "Updater does not have any endpoints set." when there is nothing to ask.
Result<UpdaterSettings> updater_settings(const BuiltinAppConfig& config, std::string target, std::string arch,
                                         const std::vector<std::string>& argv);

std::string updater_user_agent(const UpdaterSettings& settings);

// The endpoint text with every placeholder replaced, in the fixed order.
std::string substitute_placeholders(std::string text, const UpdaterSettings& settings);

// "0.2.0" with control characters, "+" and non-ASCII bytes percent-encoded.
std::string encode_version(std::string_view version);

// The platform keys tried, in order.
std::vector<std::string> platform_keys(const UpdaterSettings& settings);

// Asks the feed: a newer release, or nothing when there is none.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterSettings& settings, HttpClient& http);

}  // namespace qelvory
