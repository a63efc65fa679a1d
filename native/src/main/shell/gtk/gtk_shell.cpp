#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
// Xlib's macro would shadow qelvory::Status in this file.
#undef Status

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "config/embedded_pages.h"
#include "config/permissions.h"
#include "core/log.h"
#include "core/os_error.h"
#include "media/base64.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/shell_rules.h"

namespace qelvory {

namespace {

constexpr int SETUP_FAILED_STATUS = 101;
constexpr unsigned WORKER_THREADS = 3;
// Larger than any screen: an unset maximum in the size hints.
constexpr int NO_MAX_SIZE = 65535;

std::thread::id g_main_thread;

// Before the shell knows its thread, only the main thread can be calling.
bool on_main_thread() { return g_main_thread == std::thread::id{} || std::this_thread::get_id() == g_main_thread; }

// Queues fn on the default main context; safe from any thread, always runs later.
void post_to_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(p))();
            } catch (const std::exception& e) {
                log_line(std::string("main-loop task failed: ") + e.what());
            } catch (...) {
                log_line("main-loop task failed");
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs fn on the main thread and waits for it; runs it at once when already there.
template <class T>
T on_main(const std::function<T()>& fn) {
    if (on_main_thread()) return fn();
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    post_to_main([fn, done] { done->set_value(fn()); });
    return result.get();
}

std::string error_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

Result<std::vector<uint8_t>> read_whole_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(os_error_text(errno));
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    const bool failed = std::ferror(f);
    const int err = errno;
    std::fclose(f);
    if (failed) return fail(os_error_text(err));
    return out;
}

// A memory stream that owns the bytes it serves.
GInputStream* stream_of(std::vector<uint8_t> bytes) {
    auto* owned = new std::vector<uint8_t>(std::move(bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); },
                                                owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    return stream;
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// One page call waiting for its answer. Holds the reply until answered; answers exactly once.
// Lives and dies on the main thread (see make_pending_reply).
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        // A call nobody answered must not leave the page's promise waiting for ever.
        if (!answered_) reject("the call was dropped without an answer");
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    bool answered() const { return answered_; }
    void resolve(const std::string& json_text) {
        if (answered_) return;
        answered_ = true;
        JSCValue* value = jsc_value_new_string(context_, json_text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }
    void reject(const std::string& text) {
        if (answered_) return;
        answered_ = true;
        webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
    void answer(const Result<std::string>& result) {
        if (result)
            resolve(*result);
        else
            reject(result.error());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

using ReplyPtr = std::shared_ptr<PendingReply>;

ReplyPtr make_pending_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    // The last owner may be a worker thread; the reply is only touched on the main thread.
    return ReplyPtr(new PendingReply(reply, context), [](PendingReply* p) {
        if (on_main_thread())
            delete p;
        else
            post_to_main([p] { delete p; });
    });
}

// The answer channel handed to the back end: callable from any thread, effective once.
std::function<void(Result<std::string>)> respond_through(const ReplyPtr& reply) {
    return [reply](Result<std::string> result) {
        if (on_main_thread())
            reply->answer(result);
        else
            post_to_main([reply, result = std::move(result)] { reply->answer(result); });
    };
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// A small pool of long-lived workers. The state is shared with the threads so that the pool can
// be dropped while a slow task (an update download) still runs: the process end stops it.
class WorkerPool {
public:
    ~WorkerPool() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stop = true;
        }
        state_->cv.notify_all();
        for (std::thread& t : threads_) t.detach();
    }
    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(state_->mutex);
            state_->queue.push_back(std::move(task));
            if (threads_.size() < WORKER_THREADS && state_->idle == 0) threads_.emplace_back(worker, state_);
        }
        state_->cv.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        unsigned idle = 0;
        bool stop = false;
    };
    static void worker(std::shared_ptr<State> s) {
        std::unique_lock lock(s->mutex);
        for (;;) {
            ++s->idle;
            s->cv.wait(lock, [&] { return s->stop || !s->queue.empty(); });
            --s->idle;
            if (s->stop) return;
            std::function<void()> task = std::move(s->queue.front());
            s->queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                log_line(std::string("background task failed: ") + e.what());
            } catch (...) {
                log_line("background task failed");
            }
            lock.lock();
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> threads_;
};

}  // namespace

struct WindowEntry {
    GtkShell::Impl* impl = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    const WindowSpec* spec = nullptr;  // in the shell's copy of the configuration
    bool shown_before = false;
    // The event names the current page listens for; events go only to pages that listen.
    std::set<std::string, std::less<>> listened;
};

// What a web view's message handler knows of its view; owned by the signal connection.
struct ViewTag {
    GtkShell::Impl* impl;
    std::string label;
};

struct GtkShell::Impl {
    BuiltinAppConfig config;
    ShellHandlers handlers;
    WebKitWebContext* context = nullptr;
    std::vector<std::unique_ptr<WindowEntry>> windows;  // in creation order
    WorkerPool pool;
    std::atomic<int> exit_code{0};
    std::atomic<bool> exit_requested{false};
    bool loop_running = false;
    bool shutting_down = false;
    unsigned key_snooper = 0;

    WindowEntry* find(std::string_view label) {
        for (auto& w : windows)
            if (w->label == label) return w.get();
        return nullptr;
    }

    WindowEntry* entry_of(WebKitWebView* view) {
        for (auto& w : windows)
            if (w->view == view) return w.get();
        return nullptr;
    }

    bool configured_label(std::string_view label) const {
        return std::any_of(config.windows.begin(), config.windows.end(),
                           [&](const WindowSpec& w) { return w.label == label; });
    }

    void quit_loop() {
        if (loop_running) {
            loop_running = false;
            gtk_main_quit();
        }
    }

    void create_context();
    void create_window(const WindowSpec& spec);
    void on_ready();
    void forget(WindowEntry* entry);
    void destroy_all();

    void handle_message(const std::string& label, const std::string& text, const ReplyPtr& reply);
    void handle_invoke(const std::string& label, const nlohmann::json& msg, const ReplyPtr& reply);
    void pick_folder(WindowEntry& w, const nlohmann::json& msg, const ReplyPtr& reply);

    Status show(std::string_view label);
    Status hide(std::string_view label);
    Status set_focus(std::string_view label);
    Status emit(std::string_view event, std::string_view json_payload);
};

namespace {

// ---- serving -------------------------------------------------------------------------------

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto path = shell_rules::page_path(uri);
    std::optional<std::vector<uint8_t>> bytes;
    if (path && impl->config.pages) bytes = impl->config.pages->get(*path);
    if (!bytes) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, std::string("not found: ") + uri);

    const gint64 size = static_cast<gint64>(bytes->size());
    GInputStream* stream = stream_of(std::move(*bytes));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string type(content_type_for(*path));
    // As a header too, so the pages' own fetches see the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto path = shell_rules::file_url_path(uri);
    bool allowed = false;
    if (path && impl->handlers.file_allowed) {
        try {
            allowed = impl->handlers.file_allowed(*path);
        } catch (const std::exception& e) {
            log_line(std::string("file check failed: ") + e.what());
        }
    }
    if (!allowed)
        return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED,
                                 "forbidden path: " + (path ? *path : std::string(uri)));

    auto bytes = read_whole_file(*path);
    if (!bytes) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, bytes.error());

    const std::string type(shell_rules::image_content_type(*path));
    const gint64 size = static_cast<gint64>(bytes->size());
    GInputStream* stream = stream_of(std::move(*bytes));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The pages draw these images on canvases they export: the CORS header keeps them clean.
    // Content-Type must sit in the same header set, or it is lost.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // An edited capture keeps its path; never show a stale copy.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// ---- web view signals ----------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The windows show only the embedded pages; web links go to the system through the link handler.
            if (uri && shell_rules::is_local_origin(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* tag = static_cast<ViewTag*>(data);
    ReplyPtr pending = make_pending_reply(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        pending->reject("malformed bridge message");
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text(raw ? raw : "");
    g_free(raw);
    try {
        tag->impl->handle_message(tag->label, text, pending);
    } catch (const std::exception& e) {
        pending->reject(e.what());
    }
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* tag = static_cast<ViewTag*>(data);
    if (WindowEntry* w = tag->impl->entry_of(view)) w->listened.clear();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A window whose page died would stay blank for the rest of the run: load the page again.
    log_line("page of window " + tag->label + " stopped (" +
             (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed") + "); reloading");
    webkit_web_view_reload(view);
}

// A new page starts with no listeners. Cleared when the load starts, not at commit: the new
// page's first messages may come right after the commit, and a name kept too long only costs a
// delivery the page ignores.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    if (load_event != WEBKIT_LOAD_STARTED) return;
    if (WindowEntry* w = static_cast<GtkShell::Impl*>(data)->entry_of(view)) w->listened.clear();
}

// ---- window signals ------------------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    GtkShell::Impl* impl = entry->impl;
    const std::string label = entry->label;
    WindowEvent event{WindowEvent::Kind::CloseRequested, false};
    if (impl->handlers.on_window_event) {
        try {
            impl->handlers.on_window_event(label, event);
        } catch (const std::exception& e) {
            log_line(std::string("window event handler failed: ") + e.what());
        }
    }
    return event.prevent_close ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->impl->forget(entry);
}

// QELVORY_CONSOLE=1 copies the pages' console lines to standard output (for diagnosis and the
// whole-program tests, which wait for the main page's lines).
bool console_to_stdout() {
    const char* v = std::getenv("QELVORY_CONSOLE");
    return v && *v && std::string_view(v) != "0";
}

// The monitor a window covers in full screen: the one at its configured position, else the primary.
GdkMonitor* monitor_for(const WindowSpec& spec) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (spec.x && spec.y) monitor = gdk_display_get_monitor_at_point(display, int(*spec.x), int(*spec.y));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

// A full-screen window is kept at its monitor's size even while hidden, so its page already has
// the final viewport when the window is shown and the first event arrives.
void fit_to_monitor(GtkWindow* win, GdkMonitor* monitor) {
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(win, area.x, area.y);
    gtk_window_set_default_size(win, area.width, area.height);
    gtk_window_resize(win, area.width, area.height);
}

// WebKit handles a key in two passes: the page sees it, then the web view hands it back to GTK
// and waits for it to come round again. GTK drops key events for a window that is no longer
// viewable, so when a page's key hides its own window (Escape on the overlay) the second pass
// never arrives and WebKit swallows the next key press of that view. Finish the pass here.
gint finish_key_of_hidden_view(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (!event->window || gdk_window_is_viewable(event->window)) return FALSE;
    GdkWindow* toplevel = gdk_window_get_toplevel(event->window);
    for (auto& w : impl->windows) {
        if (gtk_widget_get_window(GTK_WIDGET(w->window)) != toplevel) continue;
        GtkWidgetClass* view_class = GTK_WIDGET_GET_CLASS(w->view);
        if (event->type == GDK_KEY_PRESS && view_class->key_press_event)
            view_class->key_press_event(GTK_WIDGET(w->view), event);
        else if (event->type == GDK_KEY_RELEASE && view_class->key_release_event)
            view_class->key_release_event(GTK_WIDGET(w->view), event);
        return TRUE;
    }
    return FALSE;
}

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                  int(image.height), int(image.width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

// ---- set-up ------------------------------------------------------------------------------------

void GtkShell::Impl::create_context() {
    // The shell's per-application folders: page storage persists there and the pages share it.
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config.identifier;
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config.identifier;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The pages come from memory; caching them again only costs memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context, std::string(shell_rules::PAGE_SCHEME).c_str(), serve_page,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(shell_rules::FILE_SCHEME).c_str(), serve_file,
                                           this, nullptr);
    // Secure schemes: the pages get isSecureContext (clipboard, crypto), and their file images
    // are no mixed content.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(shell_rules::PAGE_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(shell_rules::FILE_SCHEME).c_str());
}

void GtkShell::Impl::create_window(const WindowSpec& spec) {
    auto entry = std::make_unique<WindowEntry>();
    entry->impl = this;
    entry->label = spec.label;
    entry->spec = &spec;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window);
    entry->window = win;
    gtk_window_set_title(win, spec.title.c_str());
    gtk_window_set_default_size(win, int(spec.width), int(spec.height));
    if (!spec.resizable) gtk_widget_set_size_request(window, int(spec.width), int(spec.height));
    gtk_window_set_resizable(win, spec.resizable);

    GdkGeometry geometry{};
    int hints = 0;
    if (spec.min_width || spec.min_height) {
        geometry.min_width = int(spec.min_width.value_or(0));
        geometry.min_height = int(spec.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_width || spec.max_height) {
        geometry.max_width = int(spec.max_width.value_or(NO_MAX_SIZE));
        geometry.max_height = int(spec.max_height.value_or(NO_MAX_SIZE));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (spec.x && spec.y) hints |= GDK_HINT_USER_POS;
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, GdkWindowHints(hints));

    gtk_window_set_decorated(win, spec.decorations);
    gtk_window_set_deletable(win, spec.closable);
    gtk_window_set_keep_above(win, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
    gtk_window_set_accept_focus(win, spec.focusable);
    gtk_window_set_focus_on_map(win, spec.focus && spec.focusable);
    if (spec.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (spec.x && spec.y) gtk_window_move(win, int(*spec.x), int(*spec.y));
    if (spec.maximized) gtk_window_maximize(win);
    if (spec.fullscreen) {
        fit_to_monitor(win, monitor_for(spec));
        gtk_window_fullscreen(win);
    }
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(BRIDGE_SCRIPT.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (console_to_stdout()) {
        WebKitUserScript* echo =
            webkit_user_script_new(CONSOLE_SCRIPT.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, echo);
        webkit_user_script_unref(echo);
    }
    const std::string handler_name(BRIDGE_HANDLER_NAME);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(), nullptr);
    g_signal_connect_data(content, ("script-message-with-reply-received::" + handler_name).c_str(),
                          G_CALLBACK(on_script_message), new ViewTag{this, spec.label},
                          [](gpointer p, GClosure*) { delete static_cast<ViewTag*>(p); }, GConnectFlags(0));

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    entry->view = view;
    // The pages are plain 2D documents; painting them in software shows the overlay's frozen frame
    // about twice as soon as the GL compositor does where GL itself runs in software (no GPU).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (spec.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new ViewTag{this, spec.label}, [](gpointer p, GClosure*) { delete static_cast<ViewTag*>(p); },
                          GConnectFlags(0));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());

    webkit_web_view_load_uri(view, shell_rules::page_address(spec.url).c_str());

    // Hidden windows exist for real (with their X window), so requests and events reach them.
    gtk_widget_realize(window);
    if (spec.visible) {
        gtk_widget_show(window);
        entry->shown_before = true;
    }
    windows.push_back(std::move(entry));
}

void GtkShell::Impl::on_ready() {
    if (config.default_window_icon) {
        if (GdkPixbuf* icon = pixbuf_of(*config.default_window_icon)) {
            gtk_window_set_default_icon(icon);
            g_object_unref(icon);
        }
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
    std::vector<std::unique_ptr<WindowEntry>> doomed = std::move(windows);
    windows.clear();
    for (auto& w : doomed) gtk_widget_destroy(GTK_WIDGET(w->window));
    doomed.clear();
    if (context) {
        g_object_unref(context);
        context = nullptr;
    }
}

// ---- the bridge --------------------------------------------------------------------------------

void GtkShell::Impl::handle_message(const std::string& label, const std::string& text, const ReplyPtr& reply) {
    const nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string())
        return reply->reject("malformed bridge message");
    const std::string kind = msg["kind"].get<std::string>();
    if (kind == "invoke") return handle_invoke(label, msg, reply);
    if (kind == "console") {
        const auto level = msg.value("level", std::string("log"));
        const auto line = label + " console." + level + ": " + msg.value("text", std::string()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return reply->resolve("null");
    }
    if (kind == "listen" || kind == "unlisten") {
        auto name = msg.find("name");
        WindowEntry* w = find(label);
        // A name no event can carry needs no place in the set.
        if (w && name != msg.end() && name->is_string() && shell_rules::is_valid_event_name(name->get<std::string>())) {
            if (kind == "listen")
                w->listened.insert(name->get<std::string>());
            else
                w->listened.erase(name->get<std::string>());
        }
        return reply->resolve("null");
    }

    // The page services: only the configured windows showing the embedded pages may use them.
    WindowEntry* w = find(label);
    const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    const bool local = uri && shell_rules::is_local_origin(uri) && configured_label(label);
    auto refused = [&](std::string_view service) {
        reply->reject("Command " + std::string(service) + " not allowed by ACL");
    };
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        auto it = msg.find(key);
        if (it == msg.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };

    if (kind == "pickFolder") {
        if (!local) return refused(SERVICE_DIALOG_OPEN);
        return pick_folder(*w, msg, reply);
    }
    if (kind == "readFileBytes") {
        if (!local) return refused(SERVICE_FS_READ_FILE);
        const auto path = text_arg("path");
        if (!path) return reply->reject("invalid args `path` for command `readFileBytes`: expected a string");
        auto bytes = read_whole_file(*path);
        if (!bytes) return reply->reject(bytes.error());
        return reply->resolve(json_string(base64_encode(*bytes)));
    }
    if (kind == "openWithSystem" || kind == "openUrl") {
        const bool is_path = kind == "openWithSystem";
        if (!local) return refused(is_path ? SERVICE_OPENER_OPEN_PATH : SERVICE_OPENER_OPEN_URL);
        const auto target = text_arg(is_path ? "path" : "url");
        if (!target) return reply->reject("invalid args for command `" + kind + "`: expected a string");
        std::string address;
        if (is_path) {
            GError* error = nullptr;
            char* file_uri = g_filename_to_uri(target->c_str(), nullptr, &error);
            if (!file_uri) return reply->reject(error_text(error));
            address = file_uri;
            g_free(file_uri);
        } else {
            if (!shell_rules::is_openable_url(*target)) return reply->reject("Not allowed to open url " + *target);
            address = *target;
        }
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return reply->reject(error_text(error));
        return reply->resolve("null");
    }
    reply->reject("unknown bridge request " + kind);
}

void GtkShell::Impl::handle_invoke(const std::string& label, const nlohmann::json& msg, const ReplyPtr& reply) {
    auto name_it = msg.find("name");
    if (name_it == msg.end() || !name_it->is_string()) return reply->reject("malformed bridge message");
    const std::string name = name_it->get<std::string>();

    // The program's commands are for the embedded pages only.
    WindowEntry* w = find(label);
    const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    if (!uri || !shell_rules::is_local_origin(uri)) return reply->reject("Command " + name + " not allowed by ACL");

    if (!handlers.dispatch) return reply->reject("command " + name + " not found");
    auto args = msg.find("args");
    CommandCall call{name, label, args == msg.end() ? nlohmann::json(nullptr) : *args, respond_through(reply)};
    bool handled = false;
    try {
        handled = handlers.dispatch(std::move(call));
    } catch (const std::exception& e) {
        return reply->reject(e.what());
    }
    if (!handled) reply->reject("command " + name + " not found");
}

void GtkShell::Impl::pick_folder(WindowEntry& w, const nlohmann::json& msg, const ReplyPtr& reply) {
    std::string title = "Select a folder";
    if (auto it = msg.find("title"); it != msg.end() && it->is_string()) title = it->get<std::string>();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), w.window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* waiting = new ReplyPtr(reply);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* pending = static_cast<ReplyPtr*>(data);
            std::string answer = "null";
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    answer = json_string(folder);
                    g_free(folder);
                }
            }
            (*pending)->resolve(answer);
            g_object_unref(dialog);
        }),
        waiting, [](gpointer p, GClosure*) { delete static_cast<ReplyPtr*>(p); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- window requests and events ------------------------------------------------------------

Status GtkShell::Impl::show(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return fail("window not found: " + std::string(label));
    if (w->spec->fullscreen && !gtk_widget_get_visible(GTK_WIDGET(w->window))) {
        // Once shown, the window stays on the monitor it was last on (the window manager's choice).
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w->window));
        GdkMonitor* monitor = w->shown_before && gdk_window
                                  ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window)
                                  : monitor_for(*w->spec);
        fit_to_monitor(w->window, monitor);
    }
    gtk_widget_show(GTK_WIDGET(w->window));
    w->shown_before = true;
    // A withdrawn window loses its full-screen state with the window manager; ask again.
    if (w->spec->fullscreen) gtk_window_fullscreen(w->window);
    gdk_display_flush(gdk_display_get_default());
    return {};
}

Status GtkShell::Impl::hide(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return fail("window not found: " + std::string(label));
    gtk_widget_hide(GTK_WIDGET(w->window));
    // The caller may capture the screen next: the unmap must have reached the X server.
    GdkDisplay* display = gdk_display_get_default();
    gdk_display_flush(display);
    gdk_display_sync(display);
    return {};
}

Status GtkShell::Impl::set_focus(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return fail("window not found: " + std::string(label));
    guint32 timestamp = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w->window));
    // Window managers with focus-stealing prevention honour only a recent real timestamp.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(w->window, timestamp);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    gdk_display_flush(gdk_display_get_default());
    return {};
}

Status GtkShell::Impl::emit(std::string_view event, std::string_view json_payload) {
    if (!shell_rules::is_valid_event_name(event)) return fail("invalid event name: " + std::string(event));
    auto listens = [&](const auto& w) { return w->listened.contains(event); };
    if (std::none_of(windows.begin(), windows.end(), listens)) return {};
    // The payload travels as a string literal and is parsed in the page, so no text can run as script.
    // Built once for every page that listens.
    std::string script = "window.__qelvoryEmit(";
    script.reserve(script.size() + event.size() + json_payload.size() + json_payload.size() / 16 + 8);
    shell_rules::append_js_string_literal(script, event);
    script += ',';
    shell_rules::append_js_string_literal(script, json_payload);
    script += ')';
    for (auto& w : windows)
        if (listens(w))
            webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
    return {};
}

// ---- GtkShell ----------------------------------------------------------------------------------

bool GtkShell::init_toolkit() {
    g_main_thread = std::this_thread::get_id();
    // Capture and the hotkey speak X11; the windows must live on the same display.
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr);
}

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {
    if (g_main_thread == std::thread::id{}) g_main_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() = default;

int GtkShell::run(const BuiltinAppConfig& config, ShellHandlers handlers) {
    g_main_thread = std::this_thread::get_id();
    impl_->config = config;
    impl_->handlers = std::move(handlers);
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

Status GtkShell::emit(std::string_view event, std::string_view json_payload) {
    Impl* impl = impl_.get();
    if (on_main_thread()) return impl->emit(event, json_payload);
    const std::string name(event), payload(json_payload);
    return on_main<Status>([impl, name, payload] { return impl->emit(name, payload); });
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

void GtkShell::run_async(std::function<void()> task) { impl_->pool.submit(std::move(task)); }

void GtkShell::post_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

}  // namespace qelvory
