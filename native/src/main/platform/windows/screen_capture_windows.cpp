/*
 * Monitors are listed by EnumDisplayMonitors as plain rectangles. Each rectangle is wrapped in a
 * monitor object that answers position and size from it and copies its area of the screen on
 * demand. A capture copies that rectangle from the screen's device context into a 32-bit top-down
 * DIB section selected into a memory context, then converts the bytes to RGBA. The GDI objects
 * live in one holder whose destructor undoes them on every return path. The constructor sets DPI
 * awareness before any monitor is measured.
 */
#include "platform/windows/screen_capture_windows.h"

#include <windows.h>

#include "media/bgra.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {

namespace {

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
};

// Screen and memory device contexts and the bitmap, released in the right order.
struct GdiCopy {
    HDC screen = nullptr;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    // The old bitmap is put back before the DIB is deleted, because an object still selected into
    // a context is not to be deleted. The memory context goes before the screen context it was
    // made from.
    ~GdiCopy() {
        if (old != nullptr) SelectObject(memory, old);
        if (bitmap != nullptr) DeleteObject(bitmap);
        if (memory != nullptr) DeleteDC(memory);
        if (screen != nullptr) ReleaseDC(nullptr, screen);
    }
};

class WindowsMonitor : public Monitor {
public:
    explicit WindowsMonitor(Rect r) : r_(r) {}
    Result<int32_t> x() const override { return r_.x; }
    Result<int32_t> y() const override { return r_.y; }
    Result<uint32_t> width() const override { return r_.w; }
    Result<uint32_t> height() const override { return r_.h; }

    Result<RgbaImage> capture() override {
        GdiCopy g;
        g.screen = GetDC(nullptr);
        if (g.screen == nullptr) return fail("GetDC of the screen failed");
        g.memory = CreateCompatibleDC(g.screen);
        if (g.memory == nullptr) return fail(last_error_text());
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = static_cast<LONG>(r_.w);
        bi.bmiHeader.biHeight = -static_cast<LONG>(r_.h);  // top row first, as RgbaImage
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        g.bitmap = CreateDIBSection(g.memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (g.bitmap == nullptr || bits == nullptr) return fail("CreateDIBSection failed: " + last_error_text());
        // The DIB must be selected into the memory context before BitBlt can draw into its bits;
        // the object it replaces is kept for the destructor.
        g.old = SelectObject(g.memory, g.bitmap);
        // CAPTUREBLT takes layered windows too, as the user sees the screen.
        if (!BitBlt(g.memory, 0, 0, static_cast<int>(r_.w), static_cast<int>(r_.h), g.screen, r_.x, r_.y,
                    SRCCOPY | CAPTUREBLT))
            return fail("BitBlt from the screen failed: " + last_error_text());
        // GDI may batch drawing calls; flushing makes sure BitBlt has finished writing the DIB
        // before its bits are read directly.
        GdiFlush();
        RgbaImage image;
        image.width = r_.w;
        image.height = r_.h;
        // Four bytes per pixel: a 1920 x 1080 monitor gives 8294400 bytes, the same count the DIB
        // holds, since 32-bit rows need no padding.
        image.pixels.resize(static_cast<size_t>(r_.w) * r_.h * 4);
        // The fourth byte of a 32-bit screen copy is padding.
        bgra_to_rgba(static_cast<const uint8_t*>(bits), image.pixels.data(), static_cast<size_t>(r_.w) * r_.h, true);
        return image;
    }

private:
    Rect r_;
};

// Called once per monitor with the vector's address passed through the LPARAM. rcMonitor is the
// whole monitor area in virtual-screen coordinates, so a monitor left of the primary has a
// negative x.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& m = info.rcMonitor;
        reinterpret_cast<std::vector<Rect>*>(out)->push_back(
            {m.left, m.top, static_cast<uint32_t>(m.right - m.left), static_cast<uint32_t>(m.bottom - m.top)});
    }
    // A monitor whose info cannot be read is skipped; returning TRUE keeps the enumeration going.
    return TRUE;
}

}  // namespace

bool use_per_monitor_dpi_awareness() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
    using ContextAwareness = int(WINAPI*)(DPI_AWARENESS_CONTEXT);
    // Looked up at run time: older systems lack them, and the program still runs there.
    auto set_context = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    auto get_context = reinterpret_cast<GetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    auto awareness_of = reinterpret_cast<ContextAwareness>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    if (set_context != nullptr) {
        if (!set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
            set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    } else {
        SetProcessDPIAware();
    }
    // Without both query functions the awareness cannot be read, so the answer is false even if a
    // call above succeeded.
    if (get_context == nullptr || awareness_of == nullptr) return false;
    return awareness_of(get_context()) == DPI_AWARENESS_PER_MONITOR_AWARE;
}

// The result is ignored; capture goes ahead whatever awareness is in force.
WindowsScreenCapture::WindowsScreenCapture() { use_per_monitor_dpi_awareness(); }

Result<std::vector<std::shared_ptr<Monitor>>> WindowsScreenCapture::monitors() {
    std::vector<Rect> rects;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&rects)))
        return fail("EnumDisplayMonitors failed: " + last_error_text());
    // An empty list counts as a failure, so a successful result always holds at least one monitor.
    if (rects.empty()) return fail("the system lists no monitor");
    std::vector<std::shared_ptr<Monitor>> out;
    for (const Rect& r : rects) out.push_back(std::make_shared<WindowsMonitor>(r));
    return out;
}

}  // namespace qelvory::win
