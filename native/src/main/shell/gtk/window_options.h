#pragma once
// Window settings that GTK and WebKit have no property for.
#include <gtk/gtk.h>

#include "config/builtin_config.h"

namespace qelvory::window_options {

// The frame functions the window manager offers (maximize, minimize, close), from the window's
// `maximizable`, `minimizable` and `closable`. Set whenever the window is realized; a window
// that allows all three keeps the manager's defaults.
void apply_functions(GtkWindow* window, const WindowSpec& spec);

// With `drag_drop_enabled`, the page gets no drops from other programs: the view stops being a
// drop site, and what is dropped falls to the window, which takes nothing. The shell has no use
// for dropped files, so it takes them no further.
void apply_drops(GtkWidget* view, const WindowSpec& spec);

}  // namespace qelvory::window_options
