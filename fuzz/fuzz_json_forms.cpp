// The records' JSON forms and the string literal that carries an event into a page's script.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records.h"
#include "fuzz_support.h"
#include "shell/shell_rules.h"

namespace {

using namespace qelvory;
using json = nlohmann::json;

// No raw line end of any script parser: LF, CR, U+2028, U+2029.
bool has_raw_line_end(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos ||
           s.find("\xE2\x80\xA8") != std::string_view::npos || s.find("\xE2\x80\xA9") != std::string_view::npos;
}

// Flags any byte below 0x20, which JSON forbids raw inside a string; bytes of 0x80 and above pass,
// so multi-byte UTF-8 text is not flagged.
bool has_control_byte(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20) return true;
    return false;
}

// Valid JSON (which includes well-formed UTF-8), parsed.
json parse_strict(const std::string& text) {
    // accept() runs first so that text that is not valid JSON aborts with this check's line, not
    // with an exception thrown from parse().
    FUZZ_CHECK(json::accept(text));
    return json::parse(text);
}

void check_text_member(const json& obj, const char* key, const std::string& given) {
    FUZZ_CHECK(obj.at(key).is_string());
    // Only valid UTF-8 input must come back byte for byte; for other input only the member's type
    // is checked.
    if (fuzz::valid_utf8(given)) FUZZ_CHECK(obj.at(key).get<std::string>() == given);
}

void check_optional_member(const json& obj, const char* key, const std::optional<std::string>& given) {
    // An absent optional must still be present in the object, as null; at() throws if the member
    // is missing.
    if (!given) FUZZ_CHECK(obj.at(key).is_null());
    else check_text_member(obj, key, *given);
}

// The literal is what a page's script sees; it must read back as the text it was made of.
void check_literal(std::string_view text) {
    const std::string literal = shell_rules::js_string_literal(text);
    // Both ends must be quotes and nothing raw may break the line between them, so the literal can
    // sit inside one line of script.
    FUZZ_CHECK(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
    FUZZ_CHECK(!has_raw_line_end(literal));
    FUZZ_CHECK(!has_control_byte(literal));
    if (fuzz::valid_utf8(text)) {
        // The literal is read back as JSON, so it must also be a valid JSON string; this applies
        // only when the text itself is valid UTF-8.
        const json back = parse_strict(literal);
        FUZZ_CHECK(back.is_string() && back.get<std::string>() == text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    SnapRecord r;
    r.path = in.ConsumeRandomLengthString(128);
    r.created_at = in.ConsumeRandomLengthString(48);
    r.width = in.ConsumeIntegral<uint32_t>();
    r.height = in.ConsumeIntegral<uint32_t>();
    if (in.ConsumeBool()) r.remote_url = in.ConsumeRandomLengthString(96);
    if (in.ConsumeBool()) r.delete_token = in.ConsumeRandomLengthString(64);
    r.clipboard = in.ConsumeBool();
    FrozenFrame f;
    f.data_url = in.ConsumeRandomLengthString(128);
    f.width = in.ConsumeIntegral<uint32_t>();
    f.height = in.ConsumeIntegral<uint32_t>();
    // Whatever bytes remain go into one string, which is used both as the path payload and as raw
    // literal text.
    const std::string rest = in.ConsumeRemainingBytesAsString();

    const std::string snap = snap_record_to_json(r);
    const json s = parse_strict(snap);
    FUZZ_CHECK(!has_control_byte(snap));
    // The seven members are exactly the ones checked below, so any extra member fails this check.
    FUZZ_CHECK(s.is_object() && s.size() == 7);
    check_text_member(s, "path", r.path);
    check_text_member(s, "created_at", r.created_at);
    // The fields are full uint32_t values, so a value up to 4294967295 must come back without sign
    // or truncation.
    FUZZ_CHECK(s.at("width") == r.width && s.at("height") == r.height);
    check_optional_member(s, "remote_url", r.remote_url);
    check_optional_member(s, "delete_token", r.delete_token);
    FUZZ_CHECK(s.at("clipboard") == r.clipboard);
    // Beyond its members, the written text must start with path, so the key order is fixed.
    FUZZ_CHECK(snap.starts_with("{\"path\":"));

    const std::string frame = frozen_frame_to_json(f);
    const json fr = parse_strict(frame);
    FUZZ_CHECK(!has_control_byte(frame));
    FUZZ_CHECK(fr.is_object() && fr.size() == 3);
    check_text_member(fr, "data_url", f.data_url);
    FUZZ_CHECK(fr.at("width") == f.width && fr.at("height") == f.height);

    const std::string path = path_payload_to_json(rest);
    const json p = parse_strict(path);
    FUZZ_CHECK(p.is_object() && p.size() == 1);
    check_text_member(p, "path", rest);

    // Each form, and raw text, as an event's payload literal.
    check_literal(snap);
    check_literal(frame);
    check_literal(path);
    check_literal(rest);
    return 0;
}
