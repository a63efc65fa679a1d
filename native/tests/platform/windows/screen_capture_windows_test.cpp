/*
 * Checks the Windows screen capture against the screen itself. Monitors must be reported in
 * physical pixels, with the primary one at the origin. A top-most popup, painted red on its left
 * half and blue on its right, is shown at a known place and the primary monitor is captured. Probe
 * points inside and beside the popup then show that position, row direction and channel order are
 * right.
 */
#include "platform/windows/screen_capture_windows.h"

#include <windows.h>
#include <gtest/gtest.h>

#include "peer.h"

namespace qelvory::win {
namespace {

// A top-most popup whose left half is pure red and right half pure blue.
constexpr int WIN_X = 40, WIN_Y = 60, WIN_W = 64, WIN_H = 32;

// Paints the two halves on every WM_PAINT. With WIN_W at 64, red covers client columns 0 to 31 and
// blue covers 32 to 63, and the brushes are deleted after use.
LRESULT CALLBACK paint_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT left{0, 0, WIN_W / 2, WIN_H}, right{WIN_W / 2, 0, WIN_W, WIN_H};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(dc, &left, red);
        FillRect(dc, &right, blue);
        DeleteObject(red);
        DeleteObject(blue);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND show_known_pixels() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = paint_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"qelvory-test-pixels";
    RegisterClassExW(&wc);
    // WS_EX_TOOLWINDOW keeps the popup off the taskbar. With no border, its client area starts
    // exactly at (WIN_X, WIN_Y) on screen.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, WIN_X,
                                WIN_Y, WIN_W, WIN_H, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(hwnd);
    // Gives the first WM_PAINT time to be dispatched before any capture.
    test::pump_messages(500);
    return hwnd;
}

// Pixels are stored row by row, four bytes each, red first. For example, (42, 62) in a 1920-wide
// image starts at byte (62 * 1920 + 42) * 4 = 476328.
const uint8_t* pixel(const RgbaImage& img, int x, int y) {
    return img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 4;
}

TEST(ScreenCaptureWindows, MonitorsAreListedInPhysicalPixels) {
    WindowsScreenCapture capture;
    EXPECT_TRUE(use_per_monitor_dpi_awareness()) << "per-monitor DPI awareness is in force";
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_FALSE(monitors->empty());
    // The primary monitor's origin is (0, 0) and its size is the screen's.
    bool primary = false;
    for (const auto& m : *monitors) {
        // Monitors are matched by origin, and the primary monitor sits at (0, 0) of the virtual
        // screen.
        if (m->x().value() == 0 && m->y().value() == 0) {
            primary = true;
            EXPECT_EQ(m->width().value(), static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
            EXPECT_EQ(m->height().value(), static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
        }
    }
    EXPECT_TRUE(primary);
}

struct Probe {
    int x, y;
    uint8_t r, g, b;
};
// The probes sit on both sides of the red-blue seam, at x 71 and 72, and near the corners, so a
// shifted, mirrored or flipped copy fails.
constexpr Probe PROBES[] = {
    {WIN_X + 2, WIN_Y + 2, 255, 0, 0},                      // top-left corner: rows are not flipped
    {WIN_X + WIN_W / 2 - 1, WIN_Y + WIN_H - 1, 255, 0, 0},  // last red column, bottom row
    {WIN_X + WIN_W / 2, WIN_Y + 1, 0, 0, 255},              // first blue column
    {WIN_X + WIN_W - 1, WIN_Y + WIN_H - 1, 0, 0, 255},
};

// Reads the probes without asserting, so the retry loop can test an image quietly.
bool shows_known_pixels(const RgbaImage& img) {
    for (const Probe& p : PROBES) {
        const uint8_t* px = pixel(img, p.x, p.y);
        if (px[0] != p.r || px[1] != p.g || px[2] != p.b) return false;
    }
    return true;
}

TEST(ScreenCaptureWindows, CaptureHoldsAWindowsKnownPixelsAtItsPlace) {
    WindowsScreenCapture capture;
    HWND hwnd = show_known_pixels();
    ASSERT_NE(hwnd, nullptr);
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors);
    std::shared_ptr<Monitor> first;
    for (const auto& m : *monitors)
        if (m->x().value() == 0 && m->y().value() == 0) first = m;
    ASSERT_TRUE(first);
    // The tests share one X server: a busy one paints late, and another test's window may come
    // up over this one, so it is raised and captured again until it shows or the deadline passes.
    auto img = first->capture();
    const ULONGLONG deadline = GetTickCount64() + 15000;
    // Probing happens only when the image reaches past the popup's far corner (wider than 104 and
    // taller than 92), so pixel never reads beyond the buffer.
    while (img && img->width > WIN_X + WIN_W && img->height > WIN_Y + WIN_H && !shows_known_pixels(*img) &&
           GetTickCount64() < deadline) {
        // Raises the popup above any window covering it and forces an immediate repaint before the
        // next capture.
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        test::pump_messages(100);
        img = first->capture();
    }
    // Destroyed before the assertions, so a failure does not leave the popup on screen.
    DestroyWindow(hwnd);
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, first->width().value());
    ASSERT_EQ(img->height, first->height().value());
    // Four bytes per pixel, with no padding at the end of a row.
    ASSERT_EQ(img->pixels.size(), static_cast<size_t>(img->width) * img->height * 4);

    for (const Probe& p : PROBES) {
        const uint8_t* px = pixel(*img, p.x, p.y);
        EXPECT_EQ(px[0], p.r) << p.x << "," << p.y;
        EXPECT_EQ(px[1], p.g) << p.x << "," << p.y;
        EXPECT_EQ(px[2], p.b) << p.x << "," << p.y;
        EXPECT_EQ(px[3], 255) << "a screen copy is opaque";
    }
    // Just outside the window is neither colour.
    const uint8_t* outside = pixel(*img, WIN_X + WIN_W + 3, WIN_Y + 3);
    // Three pixels right of the popup, at (107, 63), the screen must not be pure blue, so the blue
    // ends where the window does.
    EXPECT_FALSE(outside[0] == 0 && outside[1] == 0 && outside[2] == 255);
}

}  // namespace
}  // namespace qelvory::win
