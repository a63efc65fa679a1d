/*
 * Puts an RGBA image on the Windows clipboard in two formats at once. set_image checks the image,
 * builds the PNG and DIBv5 copies first, then opens the clipboard with retries, empties it and
 * hands each copy over through put. GlobalBlock owns each global memory block until
 * SetClipboardData accepts it; release then stops the destructor from freeing memory the clipboard
 * now owns. OpenClipboardScope closes the clipboard on every return after it opened.
 */
#include "platform/windows/clipboard_windows.h"

#include <cstring>
#include <string>

#include <windows.h>

#include "media/png.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {

namespace {

// LCS_sRGB, spelled as its value: the header's multi-character constant draws a warning.
constexpr DWORD COLOR_SPACE_SRGB = 0x73524742;

// A movable global block the clipboard takes over once SetClipboardData succeeds.
class GlobalBlock {
public:
    explicit GlobalBlock(const void* bytes, size_t size) : handle_(GlobalAlloc(GMEM_MOVEABLE, size)) {
        if (handle_ == nullptr) return;
        void* p = GlobalLock(handle_);
        // When the lock fails, the block is freed and handle_ is left null, which put reports as a
        // failure.
        if (p == nullptr) {
            GlobalFree(handle_);
            handle_ = nullptr;
            return;
        }
        std::memcpy(p, bytes, size);
        GlobalUnlock(handle_);
    }
    ~GlobalBlock() {
        if (handle_ != nullptr) GlobalFree(handle_);
    }
    HGLOBAL get() const { return handle_; }
    void release() { handle_ = nullptr; }

private:
    HGLOBAL handle_;
};

// Closes the clipboard when it goes.
struct OpenClipboardScope {
    ~OpenClipboardScope() { CloseClipboard(); }
};

Status put(UINT format, const void* bytes, size_t size) {
    GlobalBlock block(bytes, size);
    if (block.get() == nullptr) return fail(last_error_text());
    if (SetClipboardData(format, block.get()) == nullptr) return fail(last_error_text());
    // After SetClipboardData succeeds the system owns the block; freeing it here would leave the
    // clipboard holding freed memory.
    block.release();
    return {};
}

}  // namespace

std::vector<uint8_t> dibv5_of(const RgbaImage& image) {
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof h;
    h.bV5Width = static_cast<LONG>(image.width);
    h.bV5Height = static_cast<LONG>(image.height);  // positive: bottom row first, as most readers expect
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5SizeImage = image.width * image.height * 4;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    h.bV5CSType = COLOR_SPACE_SRGB;
    h.bV5Intent = LCS_GM_IMAGES;
    std::vector<uint8_t> out(sizeof h + h.bV5SizeImage);
    std::memcpy(out.data(), &h, sizeof h);
    const size_t row = static_cast<size_t>(image.width) * 4;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.pixels.data() + static_cast<size_t>(y) * row;
        // Source row y lands at destination row height - 1 - y: in a 3-row image, row 0 becomes
        // the last row, row 2.
        uint8_t* dst = out.data() + sizeof h + static_cast<size_t>(image.height - 1 - y) * row;
        for (size_t x = 0; x < row; x += 4) {
            // RGBA to BGRA: red and blue trade places while green and alpha stay, matching the
            // masks above for a little-endian DWORD.
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
            dst[x + 3] = src[x + 3];
        }
    }
    return out;
}

WindowsClipboard::WindowsClipboard() {
    owner_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                             nullptr);
}

WindowsClipboard::~WindowsClipboard() {
    if (owner_ != nullptr) DestroyWindow(owner_);
}

Status WindowsClipboard::set_image(const RgbaImage& image) {
    // dibv5_of reads exactly width * height * 4 bytes, so a buffer of any other length is refused
    // here.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
        return fail("the clipboard image is empty or its pixels do not match its size");
    if (owner_ == nullptr) return fail("the clipboard window could not be created");
    const UINT png_format = RegisterClipboardFormatW(CLIPBOARD_PNG_FORMAT);
    if (png_format == 0) return fail(last_error_text());
    // Encoded before the clipboard is opened: other programs wait while it is held.
    auto png = encode_png(image, PngSpeed::Fast);
    if (!png) return fail(png.error());
    const std::vector<uint8_t> dib = dibv5_of(image);

    bool opened = false;
    // Up to CLIPBOARD_OPEN_ATTEMPTS tries with a pause before each retry: 10 tries 20 ms apart
    // wait at most about 180 ms in all.
    for (int attempt = 0; attempt < CLIPBOARD_OPEN_ATTEMPTS && !opened; ++attempt) {
        if (attempt > 0) Sleep(CLIPBOARD_OPEN_RETRY_MS);
        opened = OpenClipboard(owner_) != 0;
    }
    if (!opened) return fail("the clipboard is held by another program: " + last_error_text());
    OpenClipboardScope close;
    // EmptyClipboard also makes owner_, the window passed to OpenClipboard, the clipboard's owner.
    if (!EmptyClipboard()) return fail(last_error_text());
    if (auto ok = put(png_format, png->data(), png->size()); !ok) return ok;
    return put(CF_DIBV5, dib.data(), dib.size());
}

}  // namespace qelvory::win
