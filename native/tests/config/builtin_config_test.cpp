/*
 * Checks the application configuration that make_builtin_app_config builds from the built-in page
 * set: the identity and parsed version, the three window specs field by field, the default window
 * icon, and the updater feed and key. The tests share one configuration object that config()
 * builds on first use, and they only read it.
 */
#include "config/builtin_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace qelvory {
namespace {

// Function-local static: the configuration is built once, on the first call, and every test reads
// that same instance through a const reference, so no test can change it for the others.
const BuiltinAppConfig& config() {
    static const BuiltinAppConfig c = make_builtin_app_config(EmbeddedPages::builtin());
    return c;
}

TEST(BuiltinConfig, IdentityAndVersion) {
    const BuiltinAppConfig& c = config();
    EXPECT_EQ(c.identifier, "com.qelvory.app");
    EXPECT_EQ(c.product_name, "Qelvory");
    EXPECT_EQ(c.version, "0.2.0");
    EXPECT_EQ(c.semver.major, 0u);
    EXPECT_EQ(c.semver.minor, 2u);
    EXPECT_EQ(c.semver.patch, 0u);
    EXPECT_EQ(c.semver.pre, "");
    EXPECT_EQ(c.semver.build, "");
    // Compares addresses: the configuration must point at the very page set it was built from, not
    // hold a copy of it.
    EXPECT_EQ(c.pages, &EmbeddedPages::builtin());
}

// Every setting of every window, so that a stray value in app.json shows up here.
TEST(BuiltinConfig, ThreeWindowsInOrderWithTheirSettings) {
    const std::vector<WindowSpec>& w = config().windows;
    ASSERT_EQ(w.size(), 3u);

    // Each expected spec starts from WindowSpec's defaults and sets only what differs, so
    // comparing every field below also catches any setting the configuration changes that this
    // table does not list.
    WindowSpec main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Qelvory";
    main.width = 880;
    main.height = 620;

    WindowSpec overlay;
    overlay.label = "overlay";
    overlay.url = "overlay.html";
    overlay.title = "Qelvory Selector";
    overlay.visible = false;
    overlay.decorations = false;
    overlay.transparent = true;
    overlay.fullscreen = true;
    overlay.always_on_top = true;
    overlay.skip_taskbar = true;

    WindowSpec editor;
    editor.label = "editor";
    editor.url = "editor.html";
    editor.title = "Qelvory Editor";
    editor.width = 980;
    editor.height = 720;
    editor.min_width = 640;
    editor.min_height = 480;
    editor.visible = false;

    // Indexed in step with w, so the windows must come in exactly this order: main, overlay,
    // editor.
    const WindowSpec* expected[] = {&main, &overlay, &editor};
    for (size_t i = 0; i < 3; ++i) {
        const WindowSpec& a = w[i];
        const WindowSpec& e = *expected[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(a.label, e.label);
        EXPECT_EQ(a.url, e.url);
        EXPECT_EQ(a.title, e.title);
        EXPECT_EQ(a.width, e.width);
        EXPECT_EQ(a.height, e.height);
        EXPECT_EQ(a.min_width, e.min_width);
        EXPECT_EQ(a.min_height, e.min_height);
        EXPECT_EQ(a.max_width, e.max_width);
        EXPECT_EQ(a.max_height, e.max_height);
        EXPECT_EQ(a.x, e.x);
        EXPECT_EQ(a.y, e.y);
        // Pointers to bool members let one loop compare all sixteen flags, and each flag's name is
        // streamed into any failure message.
        const std::pair<const char*, bool WindowSpec::*> flags[] = {
            {"center", &WindowSpec::center},
            {"create", &WindowSpec::create},
            {"visible", &WindowSpec::visible},
            {"focus", &WindowSpec::focus},
            {"focusable", &WindowSpec::focusable},
            {"decorations", &WindowSpec::decorations},
            {"transparent", &WindowSpec::transparent},
            {"fullscreen", &WindowSpec::fullscreen},
            {"maximized", &WindowSpec::maximized},
            {"always_on_top", &WindowSpec::always_on_top},
            {"skip_taskbar", &WindowSpec::skip_taskbar},
            {"resizable", &WindowSpec::resizable},
            {"maximizable", &WindowSpec::maximizable},
            {"minimizable", &WindowSpec::minimizable},
            {"closable", &WindowSpec::closable},
            {"drag_drop_enabled", &WindowSpec::drag_drop_enabled},
        };
        for (const auto& [name, flag] : flags) EXPECT_EQ(a.*flag, e.*flag) << name;
    }
    // The struct's defaults are the shell's: spot-check the ones the table relies on.
    EXPECT_EQ(w[1].width, 800);
    EXPECT_EQ(w[1].height, 600);
    // The table never sets create, so this confirms its default is true for all three windows.
    EXPECT_TRUE(w[0].create && w[1].create && w[2].create);
}

TEST(BuiltinConfig, DefaultWindowIconIsOpaque32x32Rgba) {
    ASSERT_TRUE(config().default_window_icon);
    const RgbaImage& icon = *config().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 x 32 pixels at 4 bytes each is 4096 bytes.
    ASSERT_EQ(icon.pixels.size(), 4096u);
    // Every fourth byte, from index 3 on, is an alpha value; ASSERT stops at the first pixel that
    // is not opaque, and i / 4 gives its number.
    for (size_t i = 3; i < icon.pixels.size(); i += 4) ASSERT_EQ(icon.pixels[i], 255) << "pixel " << i / 4;
    // Not a blank square: the design has at least a light and a dark colour.
    EXPECT_NE(icon.pixels[0], icon.pixels[16 * 128 + 16 * 4]);
}

TEST(BuiltinConfig, UpdaterFeedIsHttpsAndKeyIsAMinisignPublicKeyFile) {
    const BuiltinAppConfig& c = config();
    ASSERT_EQ(c.update_endpoints.size(), 1u);
    const std::string& url = c.update_endpoints[0];
    const std::string path = "/dl/latest.json";
    // rfind with start 0 can only match at position 0, so this is a starts-with test.
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    ASSERT_GT(url.size(), path.size());
    // Ends-with test on the last path.size() characters; the size check before it keeps the substr
    // start in range.
    EXPECT_EQ(url.substr(url.size() - path.size()), path) << url;

    // 152 base64 characters decode to at most 114 bytes (152 / 4 * 3), so a 152-byte buffer is
    // always large enough.
    ASSERT_EQ(c.update_pubkey.size(), 152u);
    // sodium_init returns 0, or 1 if it was already initialised, and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    std::string file(152, '\0');
    size_t len = 0;
    // With no ignore set and a null end pointer, the whole key must be valid base64 for a 0
    // return; len receives the decoded byte count, which then trims the buffer.
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), c.update_pubkey.data(),
                                c.update_pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    file.resize(len);
    // A minisign public key file starts with an untrusted comment line, so the decoded text must
    // begin with that prefix.
    EXPECT_EQ(file.rfind("untrusted comment:", 0), 0u) << file;
}

}  // namespace
}  // namespace qelvory
