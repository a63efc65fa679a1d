#pragma once
// Screen capture through GDI: the monitors EnumDisplayMonitors lists, each copied from the
// screen's device context. The process is made per-monitor DPI aware first, so positions, sizes
// and pixels are physical, not scaled.
#include "platform/screen_capture.h"

namespace qelvory::win {

// Per-monitor awareness (version 2 where the system has it, else version 1, else system-wide
// awareness); a process whose awareness is already set keeps it. True when per-monitor awareness
// is in force afterwards.
bool use_per_monitor_dpi_awareness();

class WindowsScreenCapture : public ScreenCapture {
public:
    WindowsScreenCapture();
    // In EnumDisplayMonitors' order.
    Result<std::vector<std::shared_ptr<Monitor>>> monitors() override;
};

}  // namespace qelvory::win
