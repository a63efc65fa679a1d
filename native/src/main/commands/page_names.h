#pragma once
// The names the back end and the pages share: the windows' labels and the events sent to the
// pages, each with the window whose page listens for it. The pages spell them in their own code.
#include <string_view>

namespace qelvory {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view OVERLAY_WINDOW = "overlay";
inline constexpr std::string_view EDITOR_WINDOW = "editor";

struct PageEvent {
    std::string_view name;
    std::string_view target;  // the label of the window it is meant for
};

// Payload null, when no frozen frame could be made for a still capture.
inline constexpr PageEvent EVENT_START{"qelvory:start", OVERLAY_WINDOW};
// Payload a FrozenFrame: the still capture's frozen screen.
inline constexpr PageEvent EVENT_FROZEN{"qelvory:frozen", OVERLAY_WINDOW};
// Payload a FrozenFrame: the GIF recording's frozen screen.
inline constexpr PageEvent EVENT_GIF_START{"qelvory:gif-start", OVERLAY_WINDOW};
// Payload null, when no frozen frame could be made for a GIF recording.
inline constexpr PageEvent EVENT_GIF_LIVE{"qelvory:gif-live", OVERLAY_WINDOW};
// Payload the SnapRecord of a capture whose row was written (or not: see new_snap_payload).
inline constexpr PageEvent EVENT_NEW_SNAP{"qelvory:new-snap", MAIN_WINDOW};
// Payload a PathPayload: the capture the editor opens.
inline constexpr PageEvent EVENT_EDIT{"qelvory:edit", EDITOR_WINDOW};
// Payload a PathPayload: the capture the editor wrote back; the editor page listens too.
inline constexpr PageEvent EVENT_EDITED{"qelvory:edited", MAIN_WINDOW};
// Payload the failure's text as a JSON string, when a GIF recording fails.
inline constexpr PageEvent EVENT_GIF_FAILED{"qelvory:gif-failed", MAIN_WINDOW};

}  // namespace qelvory
