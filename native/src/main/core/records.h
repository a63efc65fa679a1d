#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qelvory {

struct SnapRecord {
    std::string path;
    std::string created_at;  // RFC 3339 local time with offset
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<std::string> remote_url;
    std::optional<std::string> delete_token;
    bool clipboard = false;
};

struct FrozenFrame {
    std::string data_url;  // "data:image/png;base64,..."
    uint32_t width = 0;
    uint32_t height = 0;
};

struct SelectionRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    std::optional<std::string> save_dir;
};

// JSON forms: members in order, no white space, only the escapes JSON requires.
std::string snap_record_to_json(const SnapRecord& record);
std::string frozen_frame_to_json(const FrozenFrame& frame);
std::string path_payload_to_json(const std::string& path);

}  // namespace qelvory
