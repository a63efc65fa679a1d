/*
 * Builds the updater's settings from the built-in config and asks the update feed whether a newer
 * release exists. Each endpoint is normalised by parse_url, its placeholders are filled from the
 * settings, the result is parsed again, and it is fetched as JSON. A manifest that decodes stops
 * the loop. Network failures, non-2xx answers and manifests that fail to decode move on to the
 * next endpoint. A 204 means no update, while bad URLs, unreadable bodies and invalid JSON end the
 * check at once. The manifest's version is compared with the running one, a package is chosen for
 * the target-arch key, and an UpdateInfo is returned only when the feed's version is newer.
 */
#include "update/updater.h"

#include <fmt/format.h>

#include "update/semver.h"
#include "update/url.h"

namespace qelvory {
namespace {

constexpr const char* NO_ENDPOINTS = "Updater does not have any endpoints set.";
constexpr const char* NO_VALID_RELEASE = "Could not fetch a valid release JSON from the remote";
constexpr const char* ACCEPT_JSON = "application/json";
// The program does not record which installer kind it was packaged with.
constexpr const char* BUNDLE_TYPE = "unknown";
constexpr long STATUS_NO_CONTENT = 204;

void replace_all(std::string& text, std::string_view pattern, std::string_view with) {
    // The next search starts just past the inserted text, so a replacement is never searched
    // again. For example, "{{arch}}{{arch}}" with "x86_64" is replaced at 0, and the search
    // resumes at 6, where the second pattern now begins.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + with.size()))
        text.replace(at, pattern.size(), with);
}

}  // namespace

Result<UpdaterSettings> updater_settings(const BuiltinAppConfig& config, std::string target, std::string arch,
                                         const std::vector<std::string>& argv) {
    // Nothing is copied when there are no endpoints, so callers either get a usable set of
    // settings or this readable reason.
    if (config.update_endpoints.empty()) return fail(NO_ENDPOINTS);
    UpdaterSettings s;
    s.endpoints = config.update_endpoints;
    s.pubkey = config.update_pubkey;
    s.ca_file = config.update_ca_file;
    s.product_name = config.product_name;
    s.version = config.version;
    s.current = config.semver;
    s.target = std::move(target);
    s.arch = std::move(arch);
    // argv[0], the program's path, is dropped; with an argv of zero or one entries, program_args
    // stays empty.
    if (argv.size() > 1) s.program_args.assign(argv.begin() + 1, argv.end());
    return s;
}

std::string updater_user_agent(const UpdaterSettings& s) { return "qelvory-updater/" + s.version; }

std::string encode_version(std::string_view version) {
    std::string out;
    for (const char ch : version) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes below 0x20, DEL, '+' and every byte from 0x80 up become %XX in uppercase hex. For
        // example, "1.0.0+b1" becomes "1.0.0%2Bb1", and the UTF-8 bytes C3 A9 become "%C3%A9"; all
        // other bytes are copied unchanged.
        if (b < 0x20 || b == 0x7F || b == '+' || b >= 0x80) out += fmt::format("%{:02X}", b);
        else out += ch;
    }
    return out;
}

std::string substitute_placeholders(std::string text, const UpdaterSettings& s) {
    const std::string version = encode_version(s.version);
    // Each placeholder is replaced both in its percent-encoded spelling and in its plain spelling,
    // so it is filled however the normalised URL writes the braces. Only the version is encoded;
    // target, arch and the bundle type go in as they are.
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", s.target);
    replace_all(text, "%7B%7Barch%7D%7D", s.arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", BUNDLE_TYPE);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", s.target);
    replace_all(text, "{{arch}}", s.arch);
    replace_all(text, "{{bundle_type}}", BUNDLE_TYPE);
    return text;
}

// A single key joined with a dash, for example "linux-x86_64".
std::vector<std::string> platform_keys(const UpdaterSettings& s) { return {s.target + "-" + s.arch}; }

Result<std::optional<UpdateInfo>> check_for_update(const UpdaterSettings& s, HttpClient& http) {
    std::optional<std::string> latest_error;
    std::optional<UpdateManifest> manifest;
    for (const std::string& endpoint : s.endpoints) {
        // The endpoint is parsed once before substitution and once after it. An endpoint that is
        // not a valid URL, or that stops being one once filled, fails the whole check without
        // trying the endpoints after it.
        auto normalised = parse_url(endpoint);
        if (!normalised) return fail(normalised.error());
        auto url = parse_url(substitute_placeholders(*normalised, s));
        if (!url) return fail(url.error());

        auto response = http.get(*url, ACCEPT_JSON);
        if (!response) {
            latest_error = response.error();
            continue;
        }
        // A 204 from any endpoint ends the check with no update, even when earlier endpoints
        // failed.
        if (response->status == STATUS_NO_CONTENT) return std::optional<UpdateInfo>{};
        // Other statuses outside 200–299 move on without recording an error. If every endpoint
        // answers like this, the result is NO_VALID_RELEASE, unless an earlier endpoint's failure
        // is still recorded.
        if (response->status < 200 || response->status > 299) continue;
        // A body that cannot be read, or that is not JSON, ends the check at once, unlike a
        // manifest that merely fails to decode.
        if (!response->body) return fail(response->body.error());
        auto body = read_json_body(*response->body);
        if (!body) return fail(body.error());
        auto decoded = decode_manifest(*body);
        if (!decoded) {
            latest_error = decoded.error();
            continue;
        }
        // A good manifest clears the failures of the endpoints tried before it.
        latest_error.reset();
        manifest = std::move(*decoded);
        break;
    }
    // The failure recorded most recently wins over NO_VALID_RELEASE, even when a later endpoint
    // only answered with a non-2xx status.
    if (latest_error) return fail(*latest_error);
    if (!manifest) return fail(NO_VALID_RELEASE);

    // The package is chosen before newness is checked, so a manifest with no entry for this
    // platform fails the check even when its version is not newer. For example, feed 1.2.0 against
    // running 1.2.0 compares as 0, and the result is empty only if a package was found.
    const bool newer = compare_semver(manifest->version, s.current) > 0;
    auto package = choose_package(*manifest, platform_keys(s));
    if (!package) return fail(package.error());
    if (!newer) return std::optional<UpdateInfo>{};
    return std::optional<UpdateInfo>(UpdateInfo{semver_text(manifest->version), package->url, package->signature,
                                                manifest->notes, manifest->pub_date});
}

}  // namespace qelvory
