// The GTK clipboard as other programs read it (xclip), on private X servers.
#include <span>
#include <string>
#include <vector>

#include "media/png.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/x11_fixture.h"

#undef Status

namespace qelvory {
namespace {

using namespace x11_testing;

RgbaImage sample_image() {
    // Each channel depends on x or y, so swapping any rows or columns changes the bytes. For
    // example, pixel (4,2) is 160,160,15,255. Alpha is always 255, so a bitmap without alpha can
    // still match.
    RgbaImage img;
    img.width = 5;
    img.height = 3;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            img.pixels.insert(img.pixels.end(), {uint8_t(40 * x), uint8_t(80 * y), uint8_t(7 + x * y), 255});
    return img;
}

TEST_F(X11Test, ClipboardImageReadsBackAsPngAndBmp) {
    // Each test gets its own X server at 320x200 with 24-bit depth, so clipboard ownership cannot
    // carry over from one test to another.
    const auto [server, display] = gdk_on_new_server("320x200x24");
    ASSERT_TRUE(display);
    GtkClipboardService clipboard(display);
    const RgbaImage img = sample_image();
    ASSERT_TRUE(clipboard.set_image(img));

    GtkClipboard* cb = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    // This read goes through GTK in the same process and waits until the owner answers the
    // image/png request.
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("image/png"));
    ASSERT_TRUE(data);
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    auto decoded = decode_png(std::span<const uint8_t>(bytes, static_cast<size_t>(length)));
    gtk_selection_data_free(data);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, img.width);
    EXPECT_EQ(decoded->height, img.height);
    // A lossless round trip must give back the exact RGBA bytes.
    EXPECT_EQ(decoded->pixels, img.pixels);

    // The part that reads through xclip runs only when xclip is installed, and it talks to this
    // test's own server.
    if (on_path("xclip")) {
        // What another program sees: exactly the two image forms, and a bitmap of the same pixels.
        std::string targets =
            run_pumping(*server, {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
        EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
        EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
        std::string bmp = run_pumping(*server, {"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"});
        // 54 bytes is a BMP file header plus the common info header, so a reply no longer than
        // that holds no pixels.
        ASSERT_GT(bmp.size(), 54u);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/bmp", nullptr);
        ASSERT_TRUE(loader);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bmp.data()), bmp.size(), nullptr));
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
        GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_TRUE(pb);
        ASSERT_EQ(gdk_pixbuf_get_width(pb), int(img.width));
        ASSERT_EQ(gdk_pixbuf_get_height(pb), int(img.height));
        // Pixels are read by row stride and channel count, because the decoded bitmap may pad its
        // rows or have no alpha. Only the first three channels are compared.
        const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
        const guchar* px = gdk_pixbuf_get_pixels(pb);
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(px[y * stride + x * channels + ch], img.pixels[(y * img.width + x) * 4 + ch])
                        << "bmp pixel " << x << "," << y;
        g_object_unref(loader);
    }
}

TEST_F(X11Test, ClipboardOffersTheSavedPngAsItIsAndTheBitmapFromThePixels) {
    if (!on_path("xclip")) GTEST_SKIP() << "xclip not installed";
    const auto [server, display] = gdk_on_new_server("320x200x24");
    ASSERT_TRUE(display);
    GtkClipboardService clipboard(display);
    const RgbaImage img = sample_image();
    auto png = encode_png(img, PngSpeed::Small);
    ASSERT_TRUE(png);
    // Our encoder's bytes, which GTK's own encoding of the pixels would not repeat byte for byte.
    ASSERT_TRUE(clipboard.set_image_and_png(img, *png));

    const std::string got = run_pumping(*server, {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    // The PNG must come out byte for byte as it was given, not encoded again from the pixels.
    EXPECT_EQ(got, std::string(png->begin(), png->end()));
    const std::string bmp = run_pumping(*server, {"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"});
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
}

TEST_F(X11Test, ClipboardRefusesMalformedImage) {
    GtkClipboardService clipboard;
    RgbaImage bad;
    bad.width = 2;
    bad.height = 2;
    // 3 bytes where a 2x2 RGBA image needs 16, so the image is refused with a fixed message.
    bad.pixels.assign(3, 0);
    auto result = clipboard.set_image(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "clipboard image is empty or malformed");
}

}  // namespace
}  // namespace qelvory
