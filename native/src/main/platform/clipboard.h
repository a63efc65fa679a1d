#pragma once
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "media/image.h"

namespace qelvory {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the whole clipboard with the image (offered as PNG and as a bitmap).
    virtual Status set_image(const RgbaImage& image) = 0;
    // The same, taking the pixels over and offering png (that image, already encoded) as the PNG
    // form, so nothing is copied or encoded again.
    virtual Status set_image_and_png(RgbaImage image, std::vector<uint8_t> png) {
        (void)png;
        return set_image(image);
    }
};

}  // namespace qelvory
