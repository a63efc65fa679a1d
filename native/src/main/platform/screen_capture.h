#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.h"
#include "media/image.h"

namespace qelvory {

// One monitor in physical pixels at its virtual-screen position. Each read can fail on its own.
class Monitor {
public:
    virtual ~Monitor() = default;
    virtual Result<int32_t> x() const = 0;
    virtual Result<int32_t> y() const = 0;
    virtual Result<uint32_t> width() const = 0;
    virtual Result<uint32_t> height() const = 0;
    virtual Result<RgbaImage> capture() = 0;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // In the system's own order; the first entry is the first monitor.
    virtual Result<std::vector<std::shared_ptr<Monitor>>> monitors() = 0;
};

}  // namespace qelvory
