#pragma once
// The clipboard with an image as the registered format "PNG" and as a CF_DIBV5 bitmap with its
// alpha channel; the system derives CF_DIB and CF_BITMAP from the latter for older readers.
#include <cstdint>
#include <vector>

#include "platform/clipboard.h"

struct HWND__;
typedef struct HWND__* HWND;

namespace qelvory::win {

inline constexpr const wchar_t* CLIPBOARD_PNG_FORMAT = L"PNG";
// How often, and how far apart, opening is tried while another program holds the clipboard.
inline constexpr int CLIPBOARD_OPEN_ATTEMPTS = 10;
inline constexpr uint32_t CLIPBOARD_OPEN_RETRY_MS = 20;

// A BITMAPV5HEADER (32 bits, BI_BITFIELDS with an alpha mask, sRGB) then the pixels as BGRA,
// bottom row first, alpha not premultiplied.
std::vector<uint8_t> dibv5_of(const RgbaImage& image);

class WindowsClipboard : public Clipboard {
public:
    // Makes the message-only window that owns what it puts on the clipboard.
    WindowsClipboard();
    ~WindowsClipboard() override;
    WindowsClipboard(const WindowsClipboard&) = delete;
    WindowsClipboard& operator=(const WindowsClipboard&) = delete;

    // Replaces the clipboard's whole content; it stays there after this program ends.
    Status set_image(const RgbaImage& image) override;

private:
    HWND owner_ = nullptr;
};

}  // namespace qelvory::win
