#pragma once
// The CLIPBOARD selection through GTK, offering an image as image/png and image/bmp.
#include "platform/clipboard.h"

struct _GdkDisplay;

namespace qelvory {

class GtkClipboardService : public Clipboard {
public:
    // nullptr: GDK's default display at the time of each call.
    explicit GtkClipboardService(_GdkDisplay* display = nullptr) : display_(display) {}

    // GTK must be initialised first. The selection is owned until another client takes it;
    // a running clipboard manager is asked to keep a copy for after this process ends.
    Status set_image(const RgbaImage& image) override;
    Status set_image_and_png(RgbaImage image, std::vector<uint8_t> png) override;

private:
    Status offer(RgbaImage image, std::vector<uint8_t> png);
    _GdkDisplay* display_;
};

}  // namespace qelvory
