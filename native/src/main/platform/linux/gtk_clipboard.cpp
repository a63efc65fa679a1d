#include "platform/linux/gtk_clipboard.h"

#include <climits>

#include <gtk/gtk.h>

namespace qelvory {

namespace {

// The two forms other programs look for; GTK encodes each one on request from the pixbuf.
char PNG_TARGET[] = "image/png";
char BMP_TARGET[] = "image/bmp";
const GtkTargetEntry IMAGE_TARGETS[] = {{PNG_TARGET, 0, 0}, {BMP_TARGET, 0, 1}};
constexpr int IMAGE_TARGET_COUNT = 2;

bool store_pending = false;

void provide_image(GtkClipboard*, GtkSelectionData* data, guint, gpointer pixbuf) {
    gtk_selection_data_set_pixbuf(data, static_cast<GdkPixbuf*>(pixbuf));
}

void drop_image(GtkClipboard*, gpointer pixbuf) { g_object_unref(pixbuf); }

// Handing the image to a clipboard manager waits for its answer in a nested main loop, so it
// runs after the current command instead of inside it.
gboolean store_when_idle(gpointer clipboard) {
    store_pending = false;
    gtk_clipboard_store(static_cast<GtkClipboard*>(clipboard));
    return G_SOURCE_REMOVE;
}

}  // namespace

Status GtkClipboardService::set_image(const RgbaImage& image) {
    const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != bytes)
        return fail("clipboard image is empty or malformed");
    if (image.width > INT_MAX / 4 || image.height > INT_MAX) return fail("clipboard image is too large");

    GdkDisplay* display = display_ ? display_ : gdk_display_get_default();
    if (!display) return fail("no display for the clipboard");
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return fail("no clipboard on this display");

    GBytes* pixels = g_bytes_new(image.pixels.data(), bytes);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(pixels);
    if (!pixbuf) return fail("could not make a pixbuf of the clipboard image");

    // On success GTK owns the pixbuf and drops it when the selection changes hands.
    if (!gtk_clipboard_set_with_data(clipboard, IMAGE_TARGETS, IMAGE_TARGET_COUNT, provide_image, drop_image, pixbuf)) {
        g_object_unref(pixbuf);
        return fail("could not take ownership of the clipboard");
    }
    gtk_clipboard_set_can_store(clipboard, IMAGE_TARGETS, IMAGE_TARGET_COUNT);
    if (!store_pending) {
        store_pending = true;
        g_idle_add(store_when_idle, clipboard);
    }
    return {};
}

}  // namespace qelvory
