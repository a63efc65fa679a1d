/*
 * Sends page events through the shell: send drops an event whose target window is absent, and
 * send_to_shown emits it directly.
 */
#include "commands/event_sink.h"

namespace qelvory {

Status EventSink::send(const PageEvent& event, std::string_view json_payload) const {
    if (!shell_->has_window(event.target)) return {};
    return send_to_shown(event, json_payload);
}

Status EventSink::send_to_shown(const PageEvent& event, std::string_view json_payload) const {
    return shell_->emit(event.name, json_payload);
}

}  // namespace qelvory
