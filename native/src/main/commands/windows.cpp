/*
 * Shows and then focuses a labelled window through the shell. One variant stops at the first
 * failure; the other ignores failures.
 */
#include "commands/windows.h"

namespace qelvory {

Status show_and_focus(AppContext& app, std::string_view label) {
    if (!app.shell.has_window(label)) return {};
    if (auto s = app.shell.show(label); !s) return s;
    return app.shell.set_focus(label);
}

void bring_forward(AppContext& app, std::string_view label) {
    if (!app.shell.has_window(label)) return;
    (void)app.shell.show(label);
    (void)app.shell.set_focus(label);
}

}  // namespace qelvory
