#pragma once
// The CLIPBOARD selection through GTK, offering an image as image/png and image/bmp.
#include "platform/clipboard.h"

namespace qelvory {

class GtkClipboardService : public Clipboard {
public:
    // GTK must be initialised first. The selection is owned until another client takes it;
    // a running clipboard manager is asked to keep a copy for after this process ends.
    Status set_image(const RgbaImage& image) override;
};

}  // namespace qelvory
