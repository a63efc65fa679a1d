#pragma once
// What an update package is, where its installer goes and the command line that starts it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/updater.h"

namespace qelvory {

enum class PackageKind { Zip, Nsis, Msi, Invalid };

// Decided by the package's first bytes.
PackageKind package_kind(std::span<const uint8_t> package);

// "Qelvory-0.3.0-installer.exe" / ".msi".
std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind);

// A new folder "<product>-<version>-updater-XXXXXX" (six random letters and digits) in `parent`.
Result<std::filesystem::path> create_update_folder(const std::filesystem::path& parent, std::string_view product,
                                                   std::string_view version);

// Extracts a ZIP archive into `folder`. Every entry name is checked before anything is written:
// an absolute name, a drive letter or a ".." step refuses the whole archive.
Status extract_zip(std::span<const uint8_t> archive, const std::filesystem::path& folder);

// The first top-level entry of the folder, in listing order, named "*.exe" or "*.msi".
Result<std::pair<std::filesystem::path, PackageKind>> find_installer(const std::filesystem::path& folder);

struct InstallerCommand {
    std::string file;
    std::vector<std::string> parameters;  // joined with single blanks where a command line is one text
};

InstallerCommand nsis_command(const std::string& installer, InstallMode mode, const std::vector<std::string>& program_args,
                              const std::vector<std::string>& installer_args);
InstallerCommand msi_command(const std::string& package, InstallMode mode, const std::vector<std::string>& program_args,
                             const std::vector<std::string>& installer_args, const std::optional<std::string>& system_root);

// One program argument as the MSI relaunch property carries it.
std::string msi_escape_arg(std::string_view arg);

std::string join_parameters(const std::vector<std::string>& parameters);

}  // namespace qelvory
