#include "shell/gtk/gtk_shell.h"

#include "shell/gtk/shell_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "config/permissions.h"
#include "platform/linux/pixbuf.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/overlay_cover.h"
#include "shell/shell_rules.h"
#include "shell/webview_data.h"

namespace qelvory {

namespace {

constexpr int SETUP_FAILED_STATUS = 101;
// How long a window created after start keeps the events its page has not listened for yet.
constexpr std::chrono::milliseconds HOLD_EVENTS{15000};

}  // namespace

// ---- set-up ------------------------------------------------------------------------------------

void GtkShell::Impl::create_context() {
    // The engine's data (page storage persists there and the pages share it) and cache, in a folder
    // of its own that the file-read scope denies. Earlier versions let the engine keep them straight
    // in the per-application data and cache folders: its entries there move over, once.
    static constexpr std::string_view EARLIER_DATA_ENTRIES[] = {
        "localstorage", "storage", "databases", "mediakeys", "deviceidhashsalts", "itp", "serviceworkers"};
    static constexpr std::string_view EARLIER_CACHE_ENTRIES[] = {"WebKitCache", "CacheStorage", "hsts-storage.sqlite",
                                                                 "applications"};
    const std::filesystem::path app_data = std::filesystem::path(g_get_user_data_dir()) / config.identifier;
    const std::filesystem::path app_cache = std::filesystem::path(g_get_user_cache_dir()) / config.identifier;
    const WebviewFolders folders = webview_folders(app_data);
    move_earlier_webview_data(app_data, app_cache, folders, EARLIER_DATA_ENTRIES, EARLIER_CACHE_ENTRIES);
    const GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
    context.reset(web_memory::new_context(manager.get()));
    // The pages come from memory; caching them again only costs memory.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    register_schemes(context.get(), this);
    if (gtk_automation::requested())
        gtk_automation::allow(context.get(), config.product_name, config.version, [this] {
            std::vector<WebKitWebView*> views;
            for (auto& w : windows) views.push_back(w->view);
            return views;
        });
}

void GtkShell::Impl::on_ready() {
    if (config.default_window_icon) {
        if (const GObjectPtr<GdkPixbuf> icon = pixbuf_of(*config.default_window_icon))
            gtk_window_set_default_icon(icon.get());
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the one hook that sees the key before GTK drops it
    key_snooper = gtk_key_snooper_install(finish_key_of_hidden_view, this);
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (const WindowSpec& spec : config.windows)
        if (spec.create) create_window(spec);
    gdk_display_flush(gdk_display_get_default());

    Status status;
    try {
        status = handlers.setup ? handlers.setup() : Status{};
    } catch (const std::exception& e) {
        status = fail(e.what());
    }
    if (!status) {
        const std::string report =
            "Failed to setup app: error encountered during setup hook: " + status.error() + "\n";
        std::fwrite(report.data(), 1, report.size(), stderr);
        std::fflush(stderr);
        exit_code = SETUP_FAILED_STATUS;
        quit_loop();
    }
}

void GtkShell::Impl::forget(WindowEntry* entry) {
    if (shutting_down) return;
    events.close(entry->label);
    windows.erase(std::remove_if(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == entry; }),
                  windows.end());
}

void GtkShell::Impl::destroy_all() {
    shutting_down = true;
    if (key_snooper) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_key_snooper_remove(key_snooper);
        G_GNUC_END_IGNORE_DEPRECATIONS
        key_snooper = 0;
    }
    if (hold_timer) {
        g_source_remove(hold_timer);
        hold_timer = 0;
    }
    std::vector<std::unique_ptr<WindowEntry>> doomed = std::move(windows);
    windows.clear();
    for (auto& w : doomed) gtk_widget_destroy(GTK_WIDGET(w->window));
    doomed.clear();
    context.reset();
}

// ---- events ------------------------------------------------------------------------------------

namespace {

// The payload travels as a string literal and is parsed in the page, so no text can run as script.
// Built once for every page that listens, on the caller's thread (a frame is megabytes of text).
std::string event_script(std::string_view event, std::string_view json_payload) {
    std::string script = "window.__qelvoryEmit(";
    script.reserve(script.size() + event.size() + json_payload.size() + json_payload.size() / 16 + 8);
    shell_rules::append_js_string_literal(script, event);
    script += ',';
    shell_rules::append_js_string_literal(script, json_payload);
    script += ')';
    return script;
}

}  // namespace

Status GtkShell::Impl::emit(std::string_view event, std::string_view json_payload) {
    if (!shell_rules::is_valid_event_name(event)) return fail("invalid event name: " + std::string(event));
    if (!events.wanted(event)) return {};
    deliver(event, std::make_shared<const std::string>(event_script(event, json_payload)));
    return {};
}

void GtkShell::Impl::deliver(std::string_view event, const PageEvents::Script& script) {
    for (const std::string& label : events.route(event, script)) {
        WindowEntry* w = find(label);
        if (!w) continue;
        // At once, also to a covered window not on the screen yet: the page's work is another
        // process's, and the whole overlay waits for it.
        webkit_web_view_evaluate_javascript(w->view, script->data(), gssize(script->size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        if (overlay_cover::active(w->window)) overlay_cover::remove_when_drawn(w->window, w->view);
    }
}

Status GtkShell::Impl::create_again(std::string_view label) {
    if (find(label)) return {};
    auto spec = std::find_if(config.windows.begin(), config.windows.end(),
                             [&](const WindowSpec& w) { return w.label == label; });
    if (spec == config.windows.end()) return fail("window not configured: " + std::string(label));
    create_window(*spec);
    events.hold(label, HOLD_EVENTS);
    end_holds_when_due();
    gdk_display_flush(gdk_display_get_default());
    return {};
}

// One timer, for the hold that ends first: what a hold kept goes when its time is up.
void GtkShell::Impl::end_holds_when_due() {
    if (hold_timer) {
        g_source_remove(hold_timer);
        hold_timer = 0;
    }
    const auto next = events.end_due_holds();
    if (!next) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    hold_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)),
        [](gpointer p) -> gboolean {
            auto* impl = static_cast<Impl*>(p);
            impl->hold_timer = 0;
            impl->end_holds_when_due();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// ---- GtkShell ----------------------------------------------------------------------------------

namespace {

// The scope table's base folders on this desktop: the XDG folders, named by the identifier.
BaseFolders base_folders(const BuiltinAppConfig& config) {
    namespace fs = std::filesystem;
    const fs::path data = fs::path(g_get_user_data_dir()) / config.identifier;
    BaseFolders bases = {
        {std::string(BASE_APPCONFIG), fs::path(g_get_user_config_dir()) / config.identifier},
        {std::string(BASE_APPDATA), data},
        {std::string(BASE_APPLOCALDATA), data},
        {std::string(BASE_APPCACHE), fs::path(g_get_user_cache_dir()) / config.identifier},
        {std::string(BASE_APPLOG), data / "logs"},
        {std::string(BASE_TEMP), fs::path(g_get_tmp_dir())},
    };
    // A Pictures folder set to the home folder is how the user-dirs tools disable it: no scope then.
    const gchar* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (pictures && *pictures && fs::path(pictures).lexically_normal() != fs::path(g_get_home_dir()).lexically_normal())
        bases[std::string(BASE_PICTURE)] = pictures;
    return bases;
}

}  // namespace

bool GtkShell::init_toolkit() {
    note_main_thread();
    // Capture and the hotkey speak X11; the windows must live on the same display.
    gdk_set_allowed_backends("x11");
    return web_memory::init_toolkit();
}

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {
    // A shell made before the toolkit was opened names its own thread the main one.
    if (on_main_thread()) note_main_thread();
}

GtkShell::~GtkShell() = default;

int GtkShell::run(const BuiltinAppConfig& config, ShellHandlers handlers) {
    note_main_thread();
    // Every window's WM_CLASS names the program by its product name, whatever the executable is
    // called: the desktop entry's StartupWMClass ties the windows to it.
    gdk_set_program_class(config.product_name.c_str());
    impl_->config = config;
    impl_->handlers = std::move(handlers);
    if (gtk_automation::requested() && impl_->handlers.dispatch)
        impl_->handlers.dispatch = gtk_automation::noting_invokes(impl_->handlers.dispatch);
    impl_->router = std::make_unique<BridgeRouter>(impl_->config, impl_->handlers, *impl_, base_folders(config));
    impl_->create_context();
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* impl = static_cast<Impl*>(p);
            if (!impl->exit_requested) impl->on_ready();
            return G_SOURCE_REMOVE;
        },
        impl_.get());
    if (!impl_->exit_requested) {
        impl_->loop_running = true;
        gtk_main();
        impl_->loop_running = false;
    }
    impl_->destroy_all();
    return impl_->exit_code;
}

bool GtkShell::has_window(std::string_view label) const {
    Impl* impl = impl_.get();
    const std::string key(label);
    return on_main<bool>([impl, key] { return impl->find(key) != nullptr; });
}

Status GtkShell::show(std::string_view label) {
    Impl* impl = impl_.get();
    const std::string key(label);
    return on_main<Status>([impl, key] { return impl->show(key); });
}

Status GtkShell::hide(std::string_view label) {
    Impl* impl = impl_.get();
    const std::string key(label);
    return on_main<Status>([impl, key] { return impl->hide(key); });
}

Status GtkShell::set_focus(std::string_view label) {
    Impl* impl = impl_.get();
    const std::string key(label);
    return on_main<Status>([impl, key] { return impl->set_focus(key); });
}

Status GtkShell::create_window(std::string_view label) {
    Impl* impl = impl_.get();
    const std::string key(label);
    return on_main<Status>([impl, key] { return impl->create_again(key); });
}

void GtkShell::cover_until_drawn(std::string_view label, ScreenPicture picture) {
    Impl* impl = impl_.get();
    const std::string key(label);
    auto paint = [impl, key, picture = std::move(picture)] {
        WindowEntry* w = impl->find(key);
        if (!w || !w->spec->transparent || !picture.pixels) return true;
        const RgbaImage& pixels = *picture.pixels;
        // Where the window will show (the first monitor's picture goes wherever the overlay is).
        GdkMonitor* monitor = showing_monitor(*w);
        overlay_cover::Area place;
        if (monitor) {
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            place = {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
        }
        const overlay_cover::Area* at = monitor ? &place : nullptr;
        // The engine's own shade is laid over the pixels here; until the page has told it, the X
        // server shades a copy of the screen it still holds.
        if (!overlay_cover::shade_measured(w->window) && picture.origin &&
            overlay_cover::set_from_screen(w->window, picture.origin->first, picture.origin->second,
                                           int(pixels.width), int(pixels.height), at))
            return true;
        overlay_cover::set(w->window, pixels, at, picture.page_as_loaded);
        // A hidden window's picture goes to the server after its map request (show).
        if (gtk_widget_get_visible(GTK_WIDGET(w->window))) overlay_cover::upload_soon(w->window);
        return true;
    };
    on_main<bool>(paint);
}

Status GtkShell::emit(std::string_view event, std::string_view json_payload) {
    Impl* impl = impl_.get();
    if (on_main_thread()) return impl->emit(event, json_payload);
    if (!shell_rules::is_valid_event_name(event)) return fail("invalid event name: " + std::string(event));
    const std::string name(event);
    auto script = std::make_shared<const std::string>(event_script(event, json_payload));
    return on_main<Status>([impl, name, script] {
        impl->deliver(name, script);
        return Status{};
    });
}

void GtkShell::request_exit(int code) {
    Impl* impl = impl_.get();
    impl->exit_code = code;
    impl->exit_requested = true;
    if (on_main_thread())
        impl->quit_loop();
    else
        post_to_main([impl] { impl->quit_loop(); });
}

void GtkShell::run_async(std::function<void()> task) { impl_->submit(std::move(task)); }

void GtkShell::post_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

}  // namespace qelvory
