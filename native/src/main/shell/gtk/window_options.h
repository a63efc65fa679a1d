#pragma once
// Window settings that GTK has no property for, applied through the window manager's hints.
#include <gtk/gtk.h>

#include "config/builtin_config.h"

namespace qelvory::window_options {

// The frame functions the window manager offers (maximize, minimize, close), from the window's
// `maximizable`, `minimizable` and `closable`. Set whenever the window is realized; a window
// that allows all three keeps the manager's defaults.
void apply_functions(GtkWindow* window, const WindowSpec& spec);

}  // namespace qelvory::window_options
