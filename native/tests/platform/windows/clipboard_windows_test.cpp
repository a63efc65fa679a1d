/*
 * Tests that WindowsClipboard::set_image puts an RGBA image on the system clipboard both as a
 * registered PNG format and as CF_DIBV5, and reads each back through raw clipboard calls. The PNG
 * is decoded with decode_png and the DIB by read_dibv5, and both must match the fixture pixel for
 * pixel, alpha included. Other tests have a peer process read the PNG, check that earlier formats
 * are cleared, and check that images whose pixel buffer disagrees with their size are refused.
 */
#include "platform/windows/clipboard_windows.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <windows.h>
#include <gtest/gtest.h>

#include "media/png.h"
#include "peer.h"

namespace qelvory::win {
namespace {

// 3 x 2 pixels: opaque primaries, half and fully transparent ones whose colour must survive too.
RgbaImage fixture() {
    // Pixels are RGBA, row by row. The alpha-0 pixel still carries 200, 100, 50, so a round trip
    // that premultiplied colour by alpha or dropped it would fail the pixel comparisons.
    RgbaImage img;
    img.width = 3;
    img.height = 2;
    img.pixels = {255, 0, 0, 255,   0, 255, 0, 255,   0, 0, 255, 255,
                  10, 20, 30, 128,  200, 100, 50, 0,  255, 255, 255, 1};
    return img;
}

std::optional<std::vector<uint8_t>> clipboard_bytes(UINT format) {
    std::optional<std::vector<uint8_t>> out;
    // Another process may hold the clipboard, so opening is retried up to 20 times, 20 ms apart.
    for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) Sleep(20);
    if (HANDLE h = GetClipboardData(format)) {
        const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
        if (p != nullptr) {
            // The bytes are copied out before the memory is unlocked and the clipboard closed,
            // because the handle stays the clipboard's.
            out.emplace(p, p + GlobalSize(h));
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

// Reads a 32-bit CF_DIBV5 with BI_BITFIELDS back to RGBA, checking the header on the way.
RgbaImage read_dibv5(const std::vector<uint8_t>& dib) {
    BITMAPV5HEADER h{};
    // EXPECT is used instead of ASSERT because ASSERT can only be used in functions that return
    // void.
    EXPECT_GE(dib.size(), sizeof h);
    std::memcpy(&h, dib.data(), sizeof h);
    EXPECT_EQ(h.bV5Size, sizeof h);
    EXPECT_EQ(h.bV5BitCount, 32);
    EXPECT_EQ(h.bV5Compression, static_cast<DWORD>(BI_BITFIELDS));
    EXPECT_EQ(h.bV5RedMask, 0x00FF0000u);
    EXPECT_EQ(h.bV5GreenMask, 0x0000FF00u);
    EXPECT_EQ(h.bV5BlueMask, 0x000000FFu);
    EXPECT_EQ(h.bV5AlphaMask, 0xFF000000u);
    EXPECT_EQ(h.bV5CSType, 0x73524742u);  // LCS_sRGB
    RgbaImage img;
    img.width = static_cast<uint32_t>(h.bV5Width);
    // A positive height means the rows are stored bottom-up; a negative one means top-down.
    img.height = static_cast<uint32_t>(h.bV5Height < 0 ? -h.bV5Height : h.bV5Height);
    const bool bottom_up = h.bV5Height > 0;
    EXPECT_GE(dib.size(), sizeof h + img.width * img.height * 4);
    img.pixels.resize(img.width * img.height * 4);
    for (uint32_t y = 0; y < img.height; ++y) {
        // Pixels start right after the header. In a bottom-up DIB, output row y comes from stored
        // row height-1-y; with height 2, output row 0 is read from stored row 1, at the header
        // size plus 1*3*4 = 12 bytes.
        const uint8_t* row = dib.data() + sizeof h + (bottom_up ? img.height - 1 - y : y) * img.width * 4;
        for (uint32_t x = 0; x < img.width; ++x) {
            uint8_t* out = img.pixels.data() + (y * img.width + x) * 4;
            // The stored bytes are blue, green, red, alpha, as the masks checked above give them,
            // so they are reordered to RGBA.
            out[0] = row[x * 4 + 2];
            out[1] = row[x * 4 + 1];
            out[2] = row[x * 4 + 0];
            out[3] = row[x * 4 + 3];
        }
    }
    return img;
}

TEST(ClipboardWindows, ImageIsOfferedAsPngAndDibV5WithItsAlpha) {
    const RgbaImage img = fixture();
    {
        WindowsClipboard clipboard;
        // The clipboard object is destroyed at the end of this scope, yet the formats it set must
        // stay readable.
        ASSERT_TRUE(clipboard.set_image(img));
    }  // its owner window is gone: the content stays

    const UINT png_format = RegisterClipboardFormatW(L"PNG");
    auto png = clipboard_bytes(png_format);
    ASSERT_TRUE(png.has_value());
    auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->pixels, img.pixels);

    auto dib = clipboard_bytes(CF_DIBV5);
    ASSERT_TRUE(dib.has_value());
    const RgbaImage back = read_dibv5(*dib);
    EXPECT_EQ(back.width, 3u);
    EXPECT_EQ(back.height, 2u);
    EXPECT_EQ(back.pixels, img.pixels);
}

TEST(ClipboardWindows, AnotherProgramReadsThePng) {
    WindowsClipboard clipboard;
    const RgbaImage img = fixture();
    ASSERT_TRUE(clipboard.set_image(img));
    const std::wstring out = test::fresh_temp_dir(L"qelvory-clip") + L"\\clip.png";
    // The peer process reads the PNG from the clipboard and writes it to the given file.
    const auto peer = test::run_peer({L"clipboard-png", out});
    ASSERT_TRUE(peer.ended);
    ASSERT_EQ(peer.exit_code, 0u);
    std::ifstream in(out.c_str(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto decoded = decode_png(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, img.pixels);
}

TEST(ClipboardWindows, SettingReplacesEveryEarlierFormat) {
    // Plain text is put on the clipboard directly, so the test can see whether set_image removes
    // it.
    for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) Sleep(20);
    EmptyClipboard();
    const char text[] = "old text";
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
    std::memcpy(GlobalLock(h), text, sizeof text);
    GlobalUnlock(h);
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();

    WindowsClipboard clipboard;
    ASSERT_TRUE(clipboard.set_image(fixture()));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIBV5));
}

TEST(ClipboardWindows, AnImageWhosePixelsDoNotMatchItsSizeIsRefused) {
    WindowsClipboard clipboard;
    RgbaImage bad = fixture();
    // The buffer is one byte short of 3*2*4 = 24, so the size check must refuse it; an empty
    // default image is refused as well.
    bad.pixels.pop_back();
    EXPECT_FALSE(clipboard.set_image(bad));
    EXPECT_FALSE(clipboard.set_image(RgbaImage{}));
}

}  // namespace
}  // namespace qelvory::win
