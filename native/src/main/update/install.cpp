/*
 * Drives one update from download to launch: it fetches the package bytes, checks the minisign
 * signature over them, then uses the first bytes to decide whether they are a ZIP to unpack or an
 * installer to write as is. Both paths end with one installer path and kind inside a fresh random
 * folder. From that path and kind an MSI or NSIS command is built and handed to the launcher. The
 * package buffer is released before launch, and if the launch fails, only an installer written
 * straight from the package is removed.
 */
#include "update/install.h"

#include <cstdlib>
#include <fmt/format.h>

#include "core/file_write.h"
#include "update/minisign.h"
#include "update/package.h"

namespace qelvory {
namespace fs = std::filesystem;
namespace {

constexpr const char* ACCEPT_PACKAGE = "application/octet-stream";
constexpr const char* INVALID_PACKAGE = "invalid updater binary format";

Result<std::vector<uint8_t>> download(const UpdateInfo& update, HttpClient& http) {
    auto response = http.get(update.download_url, ACCEPT_PACKAGE);
    if (!response) return fail(response.error());
    // Any status outside 200 to 299 fails even when a body came back, for example 304 or 404.
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("`Download request failed with status: {} {}`", response->status,
                                status_reason(response->status)));
    if (!response->body) return fail(response->body.error());
    return std::move(*response->body);
}

std::optional<std::string> system_root() {
    const char* v = std::getenv("SYSTEMROOT");
    return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

Status download_and_install(const UpdaterSettings& s, const UpdateInfo& update, HttpClient& http,
                            InstallerLauncher& launcher, const fs::path& temp_parent) {
    auto package = download(update, http);
    if (!package) return fail(package.error());
    // Verification comes before package_kind and before any folder or file exists, so unverified
    // bytes are never written to disk.
    if (auto ok = verify_minisign(s.pubkey, update.signature, *package); !ok) return fail(ok.error());

    const PackageKind kind = package_kind(*package);
    if (kind == PackageKind::Invalid) return fail(INVALID_PACKAGE);
    auto folder = create_update_folder(temp_parent, s.product_name, update.version);
    if (!folder) return fail(folder.error());

    fs::path installer;
    // For a ZIP this is replaced by the kind that the found file's extension gives, not the
    // archive's kind.
    PackageKind installer_kind = kind;
    bool written_from_package = false;
    if (kind == PackageKind::Zip) {
        if (auto ok = extract_zip(*package, *folder); !ok) return fail(ok.error());
        auto found = find_installer(*folder);
        if (!found) return fail(found.error());
        installer = found->first;
        installer_kind = found->second;
    } else {
        installer = *folder / installer_file_name(s.product_name, update.version, kind);
        if (auto ok = write_whole_file(installer, *package); !ok) return fail(ok.error());
        written_from_package = true;
    }
    package->clear();
    package->shrink_to_fit();

    // The system root from the environment is passed only to the MSI builder, which uses it to
    // locate msiexec.
    const InstallerCommand command =
        installer_kind == PackageKind::Msi
            ? msi_command(installer.string(), s.install_mode, s.program_args, s.installer_args, system_root())
            : nsis_command(installer.string(), s.install_mode, s.program_args, s.installer_args);
    if (auto ok = launcher.launch(command.file, command.parameters); !ok) {
        std::error_code ec;
        // An extracted folder stays in place. The removal's own error is ignored so that the
        // launch error is what returns.
        if (written_from_package) fs::remove(installer, ec);
        return fail(ok.error());
    }
    return {};
}

}  // namespace qelvory
