/*
 * Forwards an event through the shell only when the target window exists, and otherwise returns an
 * empty success.
 */
#include "app/app_context.h"

namespace qelvory {

Status emit_to(AppContext& app, std::string_view target_label, std::string_view event,
               std::string_view json_payload) {
    if (!app.shell.has_window(target_label)) return {};
    return app.shell.emit(event, json_payload);
}

}  // namespace qelvory
