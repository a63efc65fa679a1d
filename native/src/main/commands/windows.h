#pragma once
#include <string_view>

#include "commands/app_context.h"

namespace qelvory {

// Show, then focus, the window with this label; a missing window is no error, the first failed
// request's text is.
Status show_and_focus(AppContext& app, std::string_view label);

// Show and focus, going on past failures and reporting nothing (tray, second launch).
void bring_forward(AppContext& app, std::string_view label);

}  // namespace qelvory
