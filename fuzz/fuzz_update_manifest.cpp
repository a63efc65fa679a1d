// The update feed's release document: any body the server sends, in the flat and platforms forms.
#include <fuzzer/FuzzedDataProvider.h>

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "update/manifest.h"
#include "update/semver.h"

namespace {

using namespace qelvory;
using json = nlohmann::json;

// A mix of versions: plain, "v"-prefixed, doubled "v", upper-case "V", with build metadata, and
// malformed ones.
constexpr std::array<const char*, 8> VERSIONS = {"0.3.0", "v0.3.0", "vv1.2.3-rc.1+b.7", "V0.3.0",
                                                 "0.2.0+1", "1.0",   "v",                "01.0.0"};
// Dates in several forms, including a leap second, lower-case separators, a February 29 in a
// non-leap year and a month 13.
constexpr std::array<const char*, 6> DATES = {"2025-01-01T00:00:00Z", "2025-01-01", "2024-02-29T23:59:60.5+01:00",
                                              "2023-02-29T00:00:00Z", "2025-01-01t00:00:00z", "2025-13-01T00:00:00Z"};
constexpr std::array<const char*, 6> URLS = {"https://h.example/pkg.zip", "http://h/x", "not a url",
                                             "https://", "/relative/path", "https://h.example/a b"};
constexpr std::array<const char*, 4> KEYS = {"linux-x86_64", "windows-x86_64", "windows-x86_64-nsis", "Linux-x86_64"};
// The single platform key passed to choose_package. KEYS also holds keys that differ from it only
// by case or suffix.
const std::vector<std::string> TRIED = {"linux-x86_64"};

// One of seven kinds of JSON value; the last case draws from the given texts, so likely values
// show up often.
json any_value(FuzzedDataProvider& in, std::span<const char* const> texts) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: return nullptr;
        case 1: return in.ConsumeIntegral<int32_t>();
        case 2: return json::array();
        case 3: return json::object();
        case 4: return in.ConsumeRandomLengthString(24);
        case 5: return in.ConsumeBool();
        default: return texts[in.ConsumeIntegralInRange<size_t>(0, texts.size() - 1)];
    }
}

json entry(FuzzedDataProvider& in) {
    // One entry in six is not an object at all.
    if (in.ConsumeIntegralInRange(0, 5) == 0) return any_value(in, URLS);
    json e = json::object();
    // The url and signature are each missing one time in six, and are otherwise either well formed
    // or any value.
    if (in.ConsumeIntegralInRange(0, 5)) e["url"] = in.ConsumeBool() ? json(URLS[0]) : any_value(in, URLS);
    if (in.ConsumeIntegralInRange(0, 5)) e["signature"] = in.ConsumeBool() ? json("c2ln") : any_value(in, URLS);
    // An unknown member, which a successful decode must leave out of the entry.
    if (in.ConsumeBool()) e["extra"] = 1;
    return e;
}

// A document built member by member, so that every rule of the decoder is reached.
std::string built_document(FuzzedDataProvider& in) {
    json doc = json::object();
    const auto maybe = [&](const char* key, std::span<const char* const> texts) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: break;
            case 1: doc[key] = any_value(in, texts); break;
            default: doc[key] = texts[in.ConsumeIntegralInRange<size_t>(0, texts.size() - 1)];
        }
    };
    maybe("version", VERSIONS);
    if (in.ConsumeIntegralInRange(0, 4) == 0) maybe("name", VERSIONS);
    // Notes draw only on "0.3.0" when they are a text, but case 1 can still give any other kind of
    // value.
    maybe("notes", std::span<const char* const>(VERSIONS).first(1));
    maybe("pub_date", DATES);
    maybe("url", URLS);
    // The signature is set three times in four, always to the same short base64 text.
    if (in.ConsumeIntegralInRange(0, 3)) doc["signature"] = "c2ln";
    if (in.ConsumeBool()) {
        // One platforms value in six is not an object.
        if (in.ConsumeIntegralInRange(0, 5) == 0) {
            doc["platforms"] = any_value(in, KEYS);
        } else {
            json platforms = json::object();
            const int count = in.ConsumeIntegralInRange(0, 3);
            for (int i = 0; i < count; ++i) platforms[in.PickValueInArray(KEYS)] = entry(in);
            doc["platforms"] = platforms;
        }
    }
    // replace turns invalid UTF-8 in fuzzed strings into replacement characters, so dump() does
    // not throw.
    std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    // A member written twice, which the JSON value itself cannot hold.
    if (in.ConsumeIntegralInRange(0, 7) == 0 && text.size() > 2)
        text.insert(1, std::string("\"") + in.PickValueInArray({"version", "name", "url", "notes"}) + "\":\"1.0.0\",");
    return text;
}

// The texts the URL parser gives, as the decoder passes them on.
const std::set<std::string>& url_parser_texts() {
    // Built on first call and kept: the curl URL error text for each code from 0 to 63.
    static const std::set<std::string> texts = [] {
        std::set<std::string> out;
        for (int code = 0; code < 64; ++code) out.insert(curl_url_strerror(static_cast<CURLUcode>(code)));
        return out;
    }();
    return texts;
}

bool one_of_the_refusals(const std::string& e) {
    // Refusals from type, presence, duplicate and date checks, which carry a field name or detail
    // after these prefixes.
    for (const char* prefix : {"invalid type: ", "missing field `", "duplicate field `", "invalid value for `pub_date`: "})
        if (e.starts_with(prefix)) return true;
    return e == "the `url` field was not set on the updater response" ||
           e == "the `signature` field was not set on the updater response" || url_parser_texts().contains(e);
}

// Gives nullopt both when the member is missing and when it is not a string.
std::optional<std::string> text_member(const json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void check_decoded(const json& doc, const UpdateManifest& m) {
    FUZZ_CHECK(doc.is_object());
    // The version as the document wrote it, less every leading lower-case "v".
    auto written = doc.contains("version") ? text_member(doc, "version") : text_member(doc, "name");
    FUZZ_CHECK(written);
    std::string_view bare = *written;
    while (bare.starts_with('v')) bare.remove_prefix(1);
    const std::string canonical = semver_text(m.version);
    // The canonical text must equal the written text, so a version whose canonical form differs
    // must have been refused.
    FUZZ_CHECK(canonical == bare);
    auto again = parse_semver(canonical);
    FUZZ_CHECK(again && compare_semver(*again, m.version) == 0);

    FUZZ_CHECK(m.notes == text_member(doc, "notes"));
    FUZZ_CHECK(m.pub_date == text_member(doc, "pub_date"));
    FUZZ_CHECK(m.url == text_member(doc, "url"));
    FUZZ_CHECK(m.signature == text_member(doc, "signature"));
    const auto platforms = doc.find("platforms");
    // A null platforms value counts as absent, and then the flat url and signature must both be
    // set.
    const bool has_platforms = platforms != doc.end() && !platforms->is_null();
    FUZZ_CHECK(m.platforms.has_value() == has_platforms);
    if (has_platforms) {
        FUZZ_CHECK(m.platforms->size() == platforms->size());
        for (const auto& [key, value] : platforms->items()) {
            auto it = m.platforms->find(key);
            FUZZ_CHECK(it != m.platforms->end());
            // get<std::string> throws unless the entry's url and signature are strings, so every
            // accepted entry holds both as text.
            FUZZ_CHECK(it->second.url == value.at("url").get<std::string>());
            FUZZ_CHECK(it->second.signature == value.at("signature").get<std::string>());
        }
    } else {
        FUZZ_CHECK(m.url && m.signature);
    }

    // The package: the entry under the exact key, or the flat form's for every key.
    auto chosen = choose_package(m, TRIED);
    if (has_platforms) {
        auto it = m.platforms->find(TRIED[0]);
        if (it == m.platforms->end()) {
            // Only the exact key counts, so "Linux-x86_64" alone does not match.
            FUZZ_CHECK(!chosen);
            FUZZ_CHECK(chosen.error() == "None of the fallback platforms `[\"linux-x86_64\"]` were found in the "
                                         "response `platforms` object");
        } else {
            FUZZ_CHECK(chosen && chosen->url == it->second.url && chosen->signature == it->second.signature);
        }
    } else {
        FUZZ_CHECK(chosen && chosen->url == *m.url && chosen->signature == *m.signature);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Half the runs build a structured document and half take the raw remaining bytes.
    const std::string text = in.ConsumeBool() ? built_document(in) : in.ConsumeRemainingBytesAsString();
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());

    auto body = read_json_body(bytes);
    if (!body) {
        // Reading fails exactly when nlohmann's JSON rejects the text, and then with this one
        // message.
        FUZZ_CHECK(body.error() == "error decoding response body");
        FUZZ_CHECK(!json::accept(text));
        return 0;
    }
    FUZZ_CHECK(json::accept(text));
    auto m = decode_manifest(*body);
    if (m) {
        // A member written twice must make the decode fail, even though the parsed value keeps
        // only one copy.
        FUZZ_CHECK(!body->duplicate_key);
        check_decoded(body->value, *m);
        return 0;
    }
    const std::string& e = m.error();
    // The refusal text is printed before the checks below abort, so the bad text can be seen.
    if (!fuzz::valid_utf8(e) || e.find('\n') != std::string::npos) std::fprintf(stderr, "refusal: %s\n", e.c_str());
    FUZZ_CHECK(fuzz::valid_utf8(e));
    FUZZ_CHECK(e.find('\n') == std::string::npos);
    // Any other refusal must be the version parser's own error for the version the document holds.
    if (one_of_the_refusals(e)) return 0;
    // Otherwise it is the version parser's reason for the version the document holds.
    const json& doc = body->value;
    auto written = doc.contains("version") ? text_member(doc, "version") : text_member(doc, "name");
    FUZZ_CHECK(written);
    std::string_view bare = *written;
    while (bare.starts_with('v')) bare.remove_prefix(1);
    auto version = parse_semver(bare);
    FUZZ_CHECK(!version && version.error() == e);
    return 0;
}
