/*
 * Implements the fake ports. Most of them store what they were asked in public members, or return
 * the text set in a fail_ member instead. FakeMonitor draws a pattern computed from virtual-screen
 * positions, FakeProtectedStore seals with a reversible transform, and FakeClock moves only by its
 * step on each read or when slept on.
 */
#include "platform/fake/fakes.h"

#include <algorithm>

namespace qelvory::fake {

bool FakeShell::has_window(std::string_view label) const {
    return std::find(windows.begin(), windows.end(), label) != windows.end();
}

// Keys are "what:label", e.g. "show:overlay"; a request that fails is not added to calls.
Status FakeShell::request(const char* what, std::string_view label) {
    auto key = std::string(what) + ":" + std::string(label);
    if (auto it = fail_request.find(key); it != fail_request.end()) return fail(it->second);
    calls.push_back({what, std::string(label), {}});
    return {};
}

// The label is added only when the request succeeds and is not already listed, so repeated creates
// keep one entry.
Status FakeShell::create_window(std::string_view label) {
    auto st = request("create", label);
    if (st && !has_window(label)) windows.emplace_back(label);
    return st;
}

Status FakeShell::emit(std::string_view event, std::string_view json_payload) {
    if (fail_emit) return fail(*fail_emit);
    calls.push_back({"emit", std::string(event), std::string(json_payload)});
    return {};
}

// The code is kept as text in the label of an "exit" call.
void FakeShell::request_exit(int code) {
    exit_code = code;
    calls.push_back({"exit", std::to_string(code), {}});
}

std::vector<ShellCall> FakeShell::emitted() const {
    std::vector<ShellCall> out;
    for (const auto& c : calls)
        if (c.what == "emit") out.push_back(c);
    return out;
}

// The pixel depends only on the virtual position, so one point gives one pixel on whichever
// monitor shows it. Channels wrap at 256: at (300, 2), red is 2102 mod 256 = 54, green is 6 and
// blue is 40.
void FakeMonitor::pattern_pixel(int32_t vx, int32_t vy, uint8_t out[4]) {
    out[0] = static_cast<uint8_t>(vx * 7 + vy);
    out[1] = static_cast<uint8_t>(vy * 3);
    out[2] = static_cast<uint8_t>((vx >> 8) * 40 + (vy >> 8) * 13);
    out[3] = 255;
}

Result<RgbaImage> FakeMonitor::capture() {
    // The index advances before the failure checks, so fail_capture_at also counts failed
    // captures; fail_capture takes precedence over it.
    int index = captures++;
    if (fail_capture) return fail(*fail_capture);
    if (std::find(fail_capture_at.begin(), fail_capture_at.end(), index) != fail_capture_at.end())
        return fail("capture " + std::to_string(index) + " failed");
    RgbaImage img;
    img.width = image_size ? image_size->first : w_;
    img.height = image_size ? image_size->second : h_;
    img.pixels.resize(static_cast<size_t>(img.width) * img.height * 4);
    for (uint32_t py = 0; py < img.height; ++py)
        for (uint32_t px = 0; px < img.width; ++px)
            pattern_pixel(x_ + static_cast<int32_t>(px) + (animate ? index : 0), y_ + static_cast<int32_t>(py),
                          &img.pixels[(static_cast<size_t>(py) * img.width + px) * 4]);
    return img;
}

Result<std::vector<std::shared_ptr<Monitor>>> FakeScreen::monitors() {
    ++list_calls;
    if (fail_list) return fail(*fail_list);
    return std::vector<std::shared_ptr<Monitor>>(list.begin(), list.end());
}

Status FakeClipboard::set_image(const RgbaImage& image) {
    if (fail_with) return fail(*fail_with);
    images.push_back(image);
    return {};
}

// set_image adds no png, so images and pngs line up only when every image came through here.
Status FakeClipboard::set_image_and_png(RgbaImage image, std::vector<uint8_t> png) {
    if (fail_with) return fail(*fail_with);
    images.push_back(std::move(image));
    pngs.push_back(std::move(png));
    return {};
}

Status FakeNotifier::show(std::string_view title, std::string_view body) {
    if (fail_with) return fail(*fail_with);
    shown.emplace_back(title, body);
    return {};
}

Status FakeOpener::open_folder(const std::filesystem::path& folder) {
    if (fail_with) return fail(*fail_with);
    opened.push_back(folder);
    return {};
}

Status FakeHotkey::register_shortcut(const Shortcut& s) {
    if (fail_register) return fail(*fail_register);
    registered.push_back(s);
    return {};
}

Status FakeHotkey::unregister_all() {
    ++unregister_calls;
    registered.clear();
    return {};
}

Status FakeAutostart::disable() {
    // Mirrors the file-not-found text that the Autostart interface promises when there is no
    // entry.
    if (!entry) return fail("No such file or directory (os error 2)");
    entry = false;
    return {};
}

Result<std::string> FakeProtectedStore::protect(std::string_view plain) {
    if (fail_protect) return fail(*fail_protect);
    // Reverses the bytes, then XORs each with a fixed constant. unprotect strips the prefix and
    // undoes both, so any string round-trips, and an empty one seals to the prefix alone.
    std::string out(plain.rbegin(), plain.rend());
    for (auto& c : out) c = static_cast<char>(c ^ 0x5a);
    return "FAKE:" + out;
}

Result<std::string> FakeProtectedStore::unprotect(std::string_view sealed) {
    if (fail_unprotect) return fail(*fail_unprotect);
    if (!sealed.starts_with("FAKE:")) return fail("not protected here");
    std::string out(sealed.substr(5));
    for (auto& c : out) c = static_cast<char>(c ^ 0x5a);
    return std::string(out.rbegin(), out.rend());
}

LocalTime FakeClock::now() {
    // Returns the reading from before the step, so the first call gives current's initial value.
    LocalTime t = current;
    current.instant += step;
    return t;
}

Status FakeTray::build(TraySpec spec) {
    // A failing build leaves the previous spec in place.
    if (fail_with) return fail(*fail_with);
    built = std::move(spec);
    return {};
}

}  // namespace qelvory::fake
