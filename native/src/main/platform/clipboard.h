#pragma once
#include "core/result.h"
#include "media/image.h"

namespace qelvory {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the whole clipboard with the image (offered as PNG and as a bitmap).
    virtual Status set_image(const RgbaImage& image) = 0;
};

}  // namespace qelvory
