/*
 * Turns an update feed's response body into an UpdateManifest and picks the package for this
 * platform. read_json_body parses the bytes and, through a parser callback, records the first
 * top-level member seen twice. decode_manifest reads that record before anything else. It then
 * checks the fields in a fixed order, so the first failing field decides the message. It requires
 * either a platforms map or both the flat url and signature. choose_package tries platform keys in
 * the caller's order.
 */
#include "update/manifest.h"

#include <fmt/format.h>
#include <set>

#include "update/rfc3339.h"
#include "update/semver.h"
#include "update/url.h"

namespace qelvory {
namespace {

using json = nlohmann::json;

constexpr const char* DECODE_BODY_ERROR = "error decoding response body";

// Names a JSON value's kind as invalid-type errors show it. A string is dumped quoted, with
// invalid UTF-8 replaced rather than thrown on, and any kind not listed, objects included, reads
// as "map".
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
        case json::value_t::array: return "sequence";
        default: return "map";
    }
}

std::string invalid_type(const json& v, const char* expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// The member when present and not null.
Result<std::optional<std::string>> optional_text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

// Absent or null passes as empty. A present text must parse as a URL, yet the text itself is what
// is returned.
Result<std::optional<std::string>> optional_url(const json& obj, const char* key) {
    auto text = optional_text(obj, key);
    if (!text || !*text) return text;
    if (auto url = parse_url(**text); !url) return fail(url.error());
    return text;
}

Result<PlatformEntry> decode_entry(const json& v) {
    if (!v.is_object()) return fail(invalid_type(v, "struct PlatformEntry"));
    PlatformEntry e;
    // Both keys are required and must be strings, and the key's first letter picks which field
    // receives the value.
    for (const char* key : {"url", "signature"}) {
        auto it = v.find(key);
        if (it == v.end()) return fail(fmt::format("missing field `{}`", key));
        if (!it->is_string()) return fail(invalid_type(*it, "a string"));
        (key[0] == 'u' ? e.url : e.signature) = it->get<std::string>();
    }
    if (auto url = parse_url(e.url); !url) return fail(url.error());
    return e;
}

}  // namespace

Result<JsonBody> read_json_body(std::span<const uint8_t> bytes) {
    JsonBody body;
    std::set<std::string> seen;
    // Catches a member that the top-level object holds twice, which the parser itself would keep once.
    json::parser_callback_t track = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 limits this to the outermost object's own keys, so a key repeated inside a
        // nested object is not recorded. Returning true keeps every parsed value.
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const std::string& key = parsed.get_ref<const std::string&>();
            // Only the first repeat is kept: {"a":1,"b":2,"a":3,"b":4} records "a".
            if (!seen.insert(key).second && !body.duplicate_key) body.duplicate_key = key;
        }
        return true;
    };
    try {
        body.value = json::parse(bytes.begin(), bytes.end(), track);
    } catch (const json::exception&) {
        return fail(DECODE_BODY_ERROR);
    }
    return body;
}

Result<UpdateManifest> decode_manifest(const JsonBody& body) {
    const json& doc = body.value;
    if (!doc.is_object()) return fail(invalid_type(doc, "struct UpdateManifest"));
    if (body.duplicate_key) {
        const std::string& k = *body.duplicate_key;
        // A repeated "name" is reported as `version`, because both spell the same field.
        return fail(fmt::format("duplicate field `{}`", k == "name" ? "version" : k));
    }
    UpdateManifest m;

    // "name" is another name for "version".
    const auto version_it = doc.find("version");
    const auto name_it = doc.find("name");
    // Having both spellings at once also counts as a duplicate of `version`.
    if (version_it != doc.end() && name_it != doc.end()) return fail("duplicate field `version`");
    const auto v = version_it != doc.end() ? version_it : name_it;
    if (v == doc.end()) return fail("missing field `version`");
    if (!v->is_string()) return fail(invalid_type(*v, "a string"));
    std::string_view text = v->get_ref<const std::string&>();
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    auto semver = parse_semver(text);
    if (!semver) return fail(semver.error());
    m.version = *semver;

    auto notes = optional_text(doc, "notes");
    if (!notes) return fail(notes.error());
    m.notes = *notes;

    auto pub_date = optional_text(doc, "pub_date");
    if (!pub_date) return fail(pub_date.error());
    if (*pub_date)
        if (auto ok = check_rfc3339(**pub_date); !ok)
            return fail(fmt::format("invalid value for `pub_date`: {}", ok.error()));
    m.pub_date = *pub_date;

    // A null platforms member is treated as absent, which makes the flat url and signature
    // required below.
    if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return fail(invalid_type(*it, "a map"));
        std::map<std::string, PlatformEntry> platforms;
        for (const auto& [key, value] : it->items()) {
            auto entry = decode_entry(value);
            if (!entry) return fail(entry.error());
            platforms.emplace(key, std::move(*entry));
        }
        m.platforms = std::move(platforms);
    }

    auto url = optional_url(doc, "url");
    if (!url) return fail(url.error());
    m.url = *url;
    auto signature = optional_text(doc, "signature");
    if (!signature) return fail(signature.error());
    m.signature = *signature;

    // The flat url and signature are required only when there is no platforms map. When the map
    // exists they may be missing and choose_package ignores them.
    if (!m.platforms) {
        if (!m.url) return fail("the `url` field was not set on the updater response");
        if (!m.signature) return fail("the `signature` field was not set on the updater response");
    }
    return m;
}

Result<PlatformEntry> choose_package(const UpdateManifest& m, const std::vector<std::string>& keys) {
    // With a map, keys are tried in order until one is present. Without one, the first key already
    // returns the flat pair. An empty key list falls through to the error with "[]".
    for (const std::string& key : keys) {
        if (m.platforms) {
            if (auto it = m.platforms->find(key); it != m.platforms->end()) return it->second;
        } else if (m.url && m.signature) {
            return PlatformEntry{*m.url, *m.signature};
        }
    }
    std::string tried = "[";
    // Keys {"windows-x86_64", "windows"} render as ["windows-x86_64", "windows"].
    for (size_t i = 0; i < keys.size(); ++i) tried += (i ? ", \"" : "\"") + keys[i] + "\"";
    tried += "]";
    return fail(fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object", tried));
}

}  // namespace qelvory
