#include "platform/linux/gtk_clipboard.h"

#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "platform/linux/pixbuf.h"

namespace qelvory {

namespace {

// The two forms other programs look for. The bitmap is encoded by GTK on request from the
// pixbuf; the PNG likewise, unless the encoded file came with the image.
char PNG_TARGET[] = "image/png";
char BMP_TARGET[] = "image/bmp";
const GtkTargetEntry IMAGE_TARGETS[] = {{PNG_TARGET, 0, 0}, {BMP_TARGET, 0, 1}};
constexpr int IMAGE_TARGET_COUNT = 2;
constexpr guint PNG_INFO = 0;

bool store_pending = false;

struct Offered {
    GObjectPtr<GdkPixbuf> pixbuf;
    std::vector<uint8_t> png;  // empty: encoded from the pixbuf
};

void provide_image(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    auto* offered = static_cast<Offered*>(owner);
    if (info == PNG_INFO && !offered->png.empty())
        gtk_selection_data_set(data, gdk_atom_intern_static_string(PNG_TARGET), 8, offered->png.data(),
                               static_cast<gint>(offered->png.size()));
    else
        gtk_selection_data_set_pixbuf(data, offered->pixbuf.get());
}

void drop_image(GtkClipboard*, gpointer owner) { delete static_cast<Offered*>(owner); }

// Handing the image to a clipboard manager waits for its answer in a nested main loop, so it
// runs after the current command instead of inside it.
gboolean store_when_idle(gpointer clipboard) {
    store_pending = false;
    gtk_clipboard_store(static_cast<GtkClipboard*>(clipboard));
    return G_SOURCE_REMOVE;
}

}  // namespace

Status GtkClipboardService::set_image(const RgbaImage& image) { return offer(image, {}); }

Status GtkClipboardService::set_image_and_png(RgbaImage image, std::vector<uint8_t> png) {
    return offer(std::move(image), std::move(png));
}

Status GtkClipboardService::offer(RgbaImage image, std::vector<uint8_t> png) {
    const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != bytes)
        return fail("clipboard image is empty or malformed");
    if (image.width > INT_MAX / 4 || image.height > INT_MAX || png.size() > size_t(INT_MAX))
        return fail("clipboard image is too large");

    GdkDisplay* display = display_ ? display_ : gdk_display_get_default();
    if (!display) return fail("no display for the clipboard");
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return fail("no clipboard on this display");

    GObjectPtr<GdkPixbuf> pixbuf = pixbuf_of(std::move(image));
    if (!pixbuf) return fail("could not make a pixbuf of the clipboard image");

    // On success GTK owns the offer and drops it when the selection changes hands.
    auto offered = std::make_unique<Offered>(std::move(pixbuf), std::move(png));
    if (!gtk_clipboard_set_with_data(clipboard, IMAGE_TARGETS, IMAGE_TARGET_COUNT, provide_image, drop_image,
                                     offered.get()))
        return fail("could not take ownership of the clipboard");
    offered.release();
    gtk_clipboard_set_can_store(clipboard, IMAGE_TARGETS, IMAGE_TARGET_COUNT);
    if (!store_pending) {
        store_pending = true;
        g_idle_add(store_when_idle, clipboard);
    }
    return {};
}

}  // namespace qelvory
