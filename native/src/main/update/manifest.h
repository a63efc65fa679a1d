#pragma once
// The release document that the update feed serves, and what a check makes of it.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/builtin_config.h"
#include "core/result.h"

namespace qelvory {

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct UpdateManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;        // the flat form's package
    std::optional<std::string> signature;  // the flat form's signature
};

struct UpdateInfo {
    std::string version;  // canonical, no leading "v"
    std::string download_url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// A response body read as JSON; the first member name that its top-level object holds twice.
struct JsonBody {
    nlohmann::json value;
    std::optional<std::string> duplicate_key;
};

// Fails with the HTTP client's text "error decoding response body" when the bytes are not JSON.
Result<JsonBody> read_json_body(std::span<const uint8_t> bytes);

// Decodes the document; the error is the reason a person reads ("missing field `version`", ...).
Result<UpdateManifest> decode_manifest(const JsonBody& body);

// The package for the first platform key that yields a URL and a signature.
Result<PlatformEntry> choose_package(const UpdateManifest& manifest, const std::vector<std::string>& keys);

}  // namespace qelvory
