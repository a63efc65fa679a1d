/*
 * Handles a verified package: it classifies it by its leading bytes, makes a private, randomly
 * named folder, unpacks ZIP archives into it, finds the installer and builds the NSIS or MSI
 * command. extract_zip checks every entry name before writing any file. It then reads each entry
 * fully into memory and writes it in one go. The command builders only assemble strings. For MSI,
 * the program arguments are escaped into one quoted property value by msi_escape_arg.
 */
#include "update/package.h"

#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <memory>

#include "core/file_write.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace qelvory {
namespace fs = std::filesystem;
namespace {

// 62 characters drawn six times give 62^6 possible folder names per product and version.
constexpr std::string_view FOLDER_ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t FOLDER_RANDOM_CHARS = 6;
// After this many existing names, the loop gives up and reports that the file exists.
constexpr int MAX_FOLDER_DRAWS = 1000;
constexpr const char* NOT_FOUND_IN_ARCHIVE = "binary for the current target not found in the archive";
// 8 MiB, the most that an entry's recorded size can reserve up front.
constexpr zip_uint64_t MAX_RESERVED_BYTES = zip_uint64_t{8} << 20;
constexpr size_t READ_CHUNK_BYTES = size_t{1} << 16;

// True when b begins with every prefix byte. Input shorter than the prefix never matches.
bool starts(std::span<const uint8_t> b, std::initializer_list<uint8_t> prefix) {
    if (b.size() < prefix.size()) return false;
    size_t i = 0;
    for (uint8_t p : prefix)
        if (b[i++] != p) return false;
    return true;
}

// Copies the message out, since callers call zip_error_fini right after, which releases the
// error's text.
std::string zip_text(zip_error_t* e) { return zip_error_strerror(e); }

// zip_discard closes without writing anything back, which suits an archive opened read-only.
struct ZipClose {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Whether the entry name stays inside the folder: no root, no drive, no step out.
bool safe_entry_name(std::string_view name) {
    // Rejects empty names, names that start with either slash, and any name whose second character
    // is ':', such as "C:x".
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    // Splits on both separators. A trailing separator yields an empty last part, which passes.
    // "a/../b" fails at its second part, while "a/..b" passes.
    while (start <= name.size()) {
        const size_t sep = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (part == "..") return false;
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return true;
}

// BasicUi passes no mode switch to an NSIS installer.
const char* mode_argument_nsis(InstallMode m) {
    switch (m) {
        case InstallMode::BasicUi: return nullptr;
        case InstallMode::Quiet: return "/S";
        case InstallMode::Passive: return "/P";
    }
    return nullptr;
}

const char* mode_argument_msi(InstallMode m) {
    switch (m) {
        case InstallMode::BasicUi: return "/qb+";
        case InstallMode::Quiet: return "/quiet";
        case InstallMode::Passive: return "/passive";
    }
    // Reached only for a value outside the three enumerators.
    return "/passive";
}

// Searching resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. Turning one quote into four moves past all four.
void replace_all(std::string& text, std::string_view pattern, std::string_view with) {
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + with.size()))
        text.replace(at, pattern.size(), with);
}

}  // namespace

// A ZIP is recognised by any of four prefixes, tested first. Input matching none, empty input
// included, is Invalid.
PackageKind package_kind(std::span<const uint8_t> p) {
    if (starts(p, {'P', 'K', 0x03, 0x04}) || starts(p, {'P', 'K', 0x05, 0x06}) || starts(p, {'P', 'K', 0x07, 0x08}) ||
        starts(p, {'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04}))
        return PackageKind::Zip;
    if (starts(p, {'M', 'Z'})) return PackageKind::Nsis;
    if (starts(p, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
    return PackageKind::Invalid;
}

std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind) {
    return std::string(product) + "-" + std::string(version) + "-installer" + (kind == PackageKind::Msi ? ".msi" : ".exe");
}

Result<fs::path> create_update_folder(const fs::path& parent, std::string_view product, std::string_view version) {
    // randombytes_uniform needs libsodium initialised. Only a negative return means failure;
    // repeated calls are allowed.
    if (sodium_init() < 0) return fail("the random source cannot be opened");
    const std::string stem = std::string(product) + "-" + std::string(version) + "-updater-";
    for (int draw = 0; draw < MAX_FOLDER_DRAWS; ++draw) {
        std::string name = stem;
        for (size_t i = 0; i < FOLDER_RANDOM_CHARS; ++i)
            name += FOLDER_ALPHABET[randombytes_uniform(static_cast<uint32_t>(FOLDER_ALPHABET.size()))];
        const fs::path folder = parent / name;
        std::error_code ec;
        // create_directory returns false without an error when the name already exists, so another
        // name is drawn. Any real error stops the loop.
        if (fs::create_directory(folder, ec)) {
            // Limits the folder to its owner before anything is written into it.
            fs::permissions(folder, fs::perms::owner_all, ec);
            if (ec) return fail(os_error_text(ec));
            return folder;
        }
        if (ec) return fail(os_error_text(ec));
    }
    return fail(os_error_text(std::make_error_code(std::errc::file_exists)));
}

Status extract_zip(std::span<const uint8_t> archive, const fs::path& folder) {
    zip_error_t error;
    zip_error_init(&error);
    // A freep of 0 makes the source borrow the package bytes rather than own them, so the span
    // must outlive the archive handle.
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!src) {
        std::string text = zip_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    std::unique_ptr<zip_t, ZipClose> zip(zip_open_from_source(src, ZIP_RDONLY, &error));
    if (!zip) {
        // When opening fails, libzip leaves the source to the caller, so it is freed here.
        zip_source_free(src);
        std::string text = zip_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    std::vector<std::string> names;
    // This first pass checks every name. A bad entry anywhere refuses the archive before any
    // folder or file is created.
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name) return fail(zip_strerror(zip.get()));
        if (!safe_entry_name(name))
            return fail("the archive holds an entry outside its folder: " + utf8_lossy(name));
        names.emplace_back(name);
    }

    for (zip_int64_t i = 0; i < count; ++i) {
        std::string name = names[static_cast<size_t>(i)];
        // Backslashes become slashes so that folders nest the same way everywhere. Names are never
        // empty here, so back() is valid, and a name ending in '/' is a directory entry.
        replace_all(name, "\\", "/");
        const fs::path target = folder / fs::path(name).relative_path();
        std::error_code ec;
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            if (ec) return fail(os_error_text(ec));
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(os_error_text(ec));
        zip_stat_t st;
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) return fail(zip_strerror(zip.get()));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0),
                                                                zip_fclose);
        if (!file) return fail(zip_strerror(zip.get()));
        // The recorded size is the archive's word only: it sizes the first reservation, within
        // reason, and the buffer grows with the data. Reading on to the end lets libzip check the
        // entry's size and CRC.
        std::vector<uint8_t> bytes;
        if (st.valid & ZIP_STAT_SIZE) bytes.reserve(static_cast<size_t>(std::min<zip_uint64_t>(st.size, MAX_RESERVED_BYTES)));
        size_t filled = 0;
        for (;;) {
            // Keeps at least 64 KiB free before each read. For a 100 KiB entry with no recorded
            // size, the buffer grows to 64, 128 and then 164 KiB, and is trimmed to 100 KiB after
            // the final read returns 0.
            if (bytes.size() - filled < READ_CHUNK_BYTES) bytes.resize(filled + READ_CHUNK_BYTES);
            const zip_int64_t n = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
            if (n < 0) return fail(zip_file_strerror(file.get()));
            if (n == 0) break;
            filled += static_cast<size_t>(n);
        }
        bytes.resize(filled);
        if (auto ok = write_whole_file(target, bytes); !ok) return fail(ok.error());
    }
    return {};
}

Result<std::pair<fs::path, PackageKind>> find_installer(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(os_error_text(ec));
    // Only the folder's top level is read, in whatever order the file system lists it. An error
    // while advancing is checked at the next pass or after the loop.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(os_error_text(ec));
        const std::string ext = it->path().extension().string();
        // The comparison is exact, so ".EXE" or ".Msi" does not match.
        if (ext == ".exe") return std::pair{it->path(), PackageKind::Nsis};
        if (ext == ".msi") return std::pair{it->path(), PackageKind::Msi};
    }
    if (ec) return fail(os_error_text(ec));
    return fail(NOT_FOUND_IN_ARCHIVE);
}

// Examples: `a b` becomes `""a b""`, `-x=a b` becomes `-x=""a b""`, and an empty argument becomes
// four quotes. An argument with no blank or quote is returned unchanged.
std::string msi_escape_arg(std::string_view raw) {
    std::string arg = utf8_lossy(raw);
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string::npos) return arg;
    // Each embedded quote becomes four quotes before the argument is wrapped.
    replace_all(arg, "\"", "\"\"\"\"");
    const size_t eq = arg.find('=');
    // Only a dash-led argument containing '=' keeps its name outside the quotes; quoting starts
    // after the first '='.
    if (arg[0] == '-' && eq != std::string::npos) return arg.substr(0, eq + 1) + "\"\"" + arg.substr(eq + 1) + "\"\"";
    return "\"\"" + arg + "\"\"";
}

InstallerCommand nsis_command(const std::string& installer, InstallMode mode, const std::vector<std::string>& program_args,
                              const std::vector<std::string>& installer_args) {
    // The order is mode switch, /UPDATE, /R unless BasicUi, /ARGS, then program arguments and
    // installer arguments. Quiet with {"--x"} gives /S /UPDATE /R /ARGS --x.
    InstallerCommand c{installer, {}};
    if (const char* m = mode_argument_nsis(mode)) c.parameters.emplace_back(m);
    c.parameters.emplace_back("/UPDATE");
    if (mode != InstallMode::BasicUi) c.parameters.emplace_back("/R");
    c.parameters.emplace_back("/ARGS");
    c.parameters.insert(c.parameters.end(), program_args.begin(), program_args.end());
    c.parameters.insert(c.parameters.end(), installer_args.begin(), installer_args.end());
    return c;
}

InstallerCommand msi_command(const std::string& package, InstallMode mode, const std::vector<std::string>& program_args,
                             const std::vector<std::string>& installer_args, const std::optional<std::string>& system_root) {
    // With a system root the full path under System32 is used; otherwise the bare name is left to
    // the launcher.
    InstallerCommand c{system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe", {}};
    c.parameters = {"/i", "\"" + package + "\"", mode_argument_msi(mode), "/promptrestart"};
    c.parameters.insert(c.parameters.end(), installer_args.begin(), installer_args.end());
    // Installer arguments come before the relaunch properties, so the properties are always the
    // last two parameters.
    c.parameters.emplace_back("AUTOLAUNCHAPP=True");
    std::string escaped;
    for (size_t i = 0; i < program_args.size(); ++i) escaped += (i ? " " : "") + msi_escape_arg(program_args[i]);
    // The escaped arguments, joined by blanks, are wrapped once more in quotes as a single
    // property value.
    c.parameters.push_back("LAUNCHAPPARGS=\"" + escaped + "\"");
    return c;
}

// A plain join with single blanks; quoting must already be inside the parameters.
std::string join_parameters(const std::vector<std::string>& parameters) {
    std::string out;
    for (size_t i = 0; i < parameters.size(); ++i) out += (i ? " " : "") + parameters[i];
    return out;
}

}  // namespace qelvory
