/*
 * Writes JSON for snap records, frozen frames and path messages by appending text with members in
 * a fixed order. Every string goes through append_json_string, so any bytes still yield valid
 * JSON.
 */
#include "core/records.h"

#include "core/json_text.h"

namespace qelvory {
namespace {

// JSON string with only the escapes JSON requires; ill-formed UTF-8 becomes U+FFFD.
void put_string(std::string& out, const std::string& s) { append_json_string(out, s); }

// An absent value becomes JSON null, never an empty string.
void put_optional(std::string& out, const std::optional<std::string>& s) {
    if (s) put_string(out, *s);
    else out += "null";
}

}  // namespace

std::string snap_record_to_json(const SnapRecord& r) {
    std::string out;
    out.reserve(128);
    out += "{\"path\":";
    put_string(out, r.path);
    out += ",\"created_at\":";
    put_string(out, r.created_at);
    out += ",\"width\":" + std::to_string(r.width);
    out += ",\"height\":" + std::to_string(r.height);
    out += ",\"remote_url\":";
    put_optional(out, r.remote_url);
    out += ",\"delete_token\":";
    put_optional(out, r.delete_token);
    // The closing brace is part of this last member, so any new member has to go before it.
    out += r.clipboard ? ",\"clipboard\":true}" : ",\"clipboard\":false}";
    return out;
}

std::string frozen_frame_to_json(const FrozenFrame& f) {
    std::string out;
    // Reserves the data URL's length plus room for the keys and the two numbers.
    out.reserve(f.data_url.size() + 64);
    out += "{\"data_url\":";
    put_string(out, f.data_url);
    out += ",\"width\":" + std::to_string(f.width);
    out += ",\"height\":" + std::to_string(f.height);
    out += "}";
    return out;
}

std::string path_payload_to_json(const std::string& path) {
    std::string out = "{\"path\":";
    put_string(out, path);
    out += "}";
    return out;
}

}  // namespace qelvory
