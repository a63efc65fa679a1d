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
#include "core/file_read.h"
#include "core/log.h"
#include "core/os_error.h"
#include "shell/bridge_router.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/overlay_backdrop.h"
#include "shell/gtk/overlay_cover.h"
#include "shell/gtk/page_scripts.h"
#include "shell/gtk/web_memory.h"
#include "shell/gtk/window_options.h"
#include "shell/shell_rules.h"
#include "shell/webview_data.h"

namespace qelvory {

namespace {

constexpr int SETUP_FAILED_STATUS = 101;
constexpr unsigned WORKER_THREADS = 3;
// Larger than any screen: an unset maximum in the size hints.
constexpr int NO_MAX_SIZE = 65535;
// How long a window created after start keeps the events its page has not listened for yet.
constexpr guint HOLD_EVENTS_MS = 15000;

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

// A capture may follow a hide (the screen under a closed overlay) on the capture's own X
// connection, so the unmap must have reached the server first. That round trip waits while the
// server redraws what the window covered; it runs as the main loop's next job, ahead of anything
// else queued there, not inside the hide that a command waits for. Captures run on the main loop
// too, so none can come before it.
void sync_before_other_work() {
    static bool pending = false;
    if (pending) return;
    pending = true;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            pending = false;
            gdk_display_sync(gdk_display_get_default());
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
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
            // Idle workers already woken for earlier tasks still count as idle until they run: a
            // new thread is due whenever the queue holds more tasks than idle workers to take them,
            // or a quick command would wait behind an update download.
            if (threads_.size() < WORKER_THREADS && state_->idle < state_->queue.size())
                threads_.emplace_back(worker, state_);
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
    // A window created after start: for a while, an event its new page does not listen for yet waits
    // here (name, script) and goes out when the page listens for that name. A page's listen messages
    // may come after its load has finished, so the wait is bounded by time.
    bool holding = false;
    unsigned hold_id = 0;  // tells this window's hold from an earlier window's at the same address
    std::vector<std::pair<std::string, std::string>> held;
};

// What a web view's message handler knows of its view; owned by the signal connection.
struct ViewTag {
    GtkShell::Impl* impl;
    std::string label;
};

struct GtkShell::Impl final : BridgePort {
    BuiltinAppConfig config;
    ShellHandlers handlers;
    WebKitWebContext* context = nullptr;
    std::vector<std::unique_ptr<WindowEntry>> windows;  // in creation order
    WorkerPool pool;
    std::unique_ptr<BridgeRouter> router;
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

    void quit_loop() {
        if (loop_running) {
            loop_running = false;
            gtk_main_quit();
        }
    }

    void create_context();
    void create_window(const WindowSpec& spec);
    Status create_again(std::string_view label);
    void deliver_held(WindowEntry& w, const std::string& name);
    void on_ready();
    void forget(WindowEntry* entry);
    void destroy_all();

    // BridgePort: the toolkit's half of the page bridge.
    std::optional<std::string> page_uri(std::string_view label) override;
    void listen(std::string_view label, const std::string& event) override;
    void unlisten(std::string_view label, const std::string& event) override;
    void print_console(std::string_view line) override;
    void pick_folder(std::string_view label, const std::string& title,
                     std::function<void(std::optional<std::string>)> done) override;
    void run_async(std::function<void()> task) override { submit(std::move(task)); }
    void post_main(std::function<void()> task) override { post_to_main(std::move(task)); }
    // A task's freed memory is given back once the work has gone quiet.
    void submit(std::function<void()> task) {
        pool.submit([this, task = std::move(task)] {
            task();
            post_to_main([] { web_memory::release_freed_memory_later(); });
        });
    }
    Status open_path(const std::string& path) override;
    Status open_url(const std::string& url) override;

    Status show(std::string_view label);
    Status hide(std::string_view label);
    Status set_focus(std::string_view label);
    Status emit(std::string_view event, std::string_view json_payload);
    void deliver(std::string_view event, std::shared_ptr<const std::string> script);
};

namespace {

// ---- serving -------------------------------------------------------------------------------

void finish_backdrop(WebKitURISchemeRequest* request, std::vector<uint8_t> bytes) {
    const gint64 size = static_cast<gint64>(bytes.size());
    GInputStream* stream = stream_of(std::move(bytes));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "image/png");
    // A new copy each opening, at the same address.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, "image/png");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The copy of the screen the asking page's window shows without a compositor; none otherwise.
// Encoded on a worker, with the least compression: it is read once, at once, from memory.
void serve_backdrop(GtkShell::Impl* impl, WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GdkPixbuf* shot = GTK_IS_WINDOW(top) ? overlay_backdrop::picture(GTK_WINDOW(top)) : nullptr;
    if (!shot) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "no screen copy under this window");
    g_object_ref(request);
    impl->submit([request, shot] {
        gchar* buffer = nullptr;
        gsize size = 0;
        GError* error = nullptr;
        std::optional<std::vector<uint8_t>> bytes;
        if (gdk_pixbuf_save_to_buffer(shot, &buffer, &size, "png", &error, "compression", "1", nullptr))
            bytes.emplace(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
        std::string failure = error ? error->message : "";
        g_free(buffer);
        if (error) g_error_free(error);
        g_object_unref(shot);
        post_to_main([request, bytes = std::move(bytes), failure = std::move(failure)]() mutable {
            if (bytes)
                finish_backdrop(request, std::move(*bytes));
            else
                finish_with_error(request, G_IO_ERROR_FAILED, "screen copy not encoded: " + failure);
            g_object_unref(request);
        });
    });
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto path = shell_rules::page_path(uri);
    if (path && *path == overlay_backdrop::PICTURE_PATH) return serve_backdrop(impl, request);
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

// The history check may wait on the database and the file is read from disk: both on a worker;
// the request is finished on the main thread.
void finish_file(WebKitURISchemeRequest* request, const std::string& path, Result<std::vector<uint8_t>> bytes) {
    if (!bytes) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, bytes.error());
    const std::string type(shell_rules::image_content_type(path));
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

void serve_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto path = shell_rules::file_url_path(uri);
    if (!path || !impl->handlers.file_allowed)
        return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden path: " + std::string(uri));
    g_object_ref(request);
    impl->submit([impl, request, path = *path] {
        bool allowed = false;
        try {
            allowed = impl->handlers.file_allowed(path);
        } catch (const std::exception& e) {
            log_line(std::string("file check failed: ") + e.what());
        }
        // The file itself: a link put in its place is not followed to what it names.
        std::optional<Result<std::vector<uint8_t>>> bytes;
        if (allowed) bytes = read_regular_file_nofollow(path);
        post_to_main([request, path, bytes = std::move(bytes)]() mutable {
            if (!bytes)
                finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden path: " + path);
            else
                finish_file(request, path, std::move(*bytes));
            g_object_unref(request);
        });
    });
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
        tag->impl->router->handle(tag->label, text, respond_through(pending));
    } catch (const std::exception& e) {
        pending->reject(e.what());
    }
    web_memory::release_freed_memory_later();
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

constexpr const char* CANVAS_FILTERS_FEATURE = "CanvasFilters";

void enable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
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
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr);
    context = web_memory::new_context(manager);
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
    if (gtk_automation::requested())
        gtk_automation::allow(context, config.product_name, config.version, [this] {
            std::vector<WebKitWebView*> views;
            for (auto& w : windows) views.push_back(w->view);
            return views;
        });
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
    window_options::apply_functions(win, spec);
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
        webkit_user_script_new(page_scripts::text(page_scripts::BRIDGE).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (console_to_stdout()) {
        WebKitUserScript* echo =
            webkit_user_script_new(page_scripts::text(page_scripts::CONSOLE_ECHO).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, echo);
        webkit_user_script_unref(echo);
        // Whole-program tests drive the page services from a page: a script of theirs, only
        // beside the console echo, never in a normal run.
        if (const char* test_script = std::getenv("QELVORY_E2E_PAGE_SCRIPT"); test_script && *test_script) {
            if (auto bytes = read_whole_file(test_script)) {
                const std::string source(bytes->begin(), bytes->end());
                WebKitUserScript* driver =
                    webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
                webkit_user_content_manager_add_script(content, driver);
                webkit_user_script_unref(driver);
            }
        }
    }
    const std::string handler_name(page_scripts::HANDLER_NAME);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(), nullptr);
    g_signal_connect_data(content, ("script-message-with-reply-received::" + handler_name).c_str(),
                          G_CALLBACK(on_script_message), new ViewTag{this, spec.label},
                          [](gpointer p, GClosure*) { delete static_cast<ViewTag*>(p); }, GConnectFlags(0));

    // All windows' pages live in one web process (the first window's): each view keeps its own
    // content manager, so a page's messages still arrive tagged with its own window.
    const gboolean automation = gtk_automation::requested();
    auto* view = WEBKIT_WEB_VIEW(
        windows.empty()
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                           "is-controlled-by-automation", automation, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", windows.front()->view, "settings",
                           webkit_web_view_get_settings(windows.front()->view), "user-content-manager", content,
                           "is-controlled-by-automation", automation, nullptr));
    g_object_unref(content);
    entry->view = view;
    // The pages are plain 2D documents; painting them in software shows the overlay's frozen frame
    // about twice as soon as the GL compositor does where GL itself runs in software (no GPU).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The editor blurs through the 2D canvas filter, which this engine keeps behind a switch.
    enable_feature(webkit_web_view_get_settings(view), CANVAS_FILTERS_FEATURE);
    // The main page copies a link when its upload answers, after the click's user gesture has
    // lapsed; only the program's own pages run in these views.
    webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view), TRUE);
    if (spec.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    window_options::apply_drops(GTK_WIDGET(view), spec);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // No engine menu (Back, Forward, Reload) on any page: it would take the pointer from the
    // overlay's drag, and Reload would drop the frozen frame.
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new ViewTag{this, spec.label}, [](gpointer p, GClosure*) { delete static_cast<ViewTag*>(p); },
                          GConnectFlags(0));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    if (spec.transparent) {
        overlay_backdrop::install(win, GTK_WIDGET(view));
        overlay_cover::install(win, view);
    }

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

std::optional<std::string> GtkShell::Impl::page_uri(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(w->view);
    return std::string(uri ? uri : "");
}

void GtkShell::Impl::listen(std::string_view label, const std::string& event) {
    WindowEntry* w = find(label);
    if (!w) return;
    w->listened.insert(event);
    deliver_held(*w, event);
}

void GtkShell::Impl::unlisten(std::string_view label, const std::string& event) {
    if (WindowEntry* w = find(label)) w->listened.erase(event);
}

void GtkShell::Impl::print_console(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

Status GtkShell::Impl::open_path(const std::string& path) {
    GError* error = nullptr;
    char* file_uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!file_uri) return fail(error_text(error));
    const std::string address = file_uri;
    g_free(file_uri);
    return open_url(address);
}

Status GtkShell::Impl::open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return fail(error_text(error));
    return {};
}

void GtkShell::Impl::pick_folder(std::string_view label, const std::string& title,
                                 std::function<void(std::optional<std::string>)> done) {
    WindowEntry* w = find(label);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), w ? w->window : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    using Done = std::function<void(std::optional<std::string>)>;
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            std::optional<std::string> folder;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    folder = name;
                    g_free(name);
                }
            }
            (*static_cast<Done*>(data))(std::move(folder));
            g_object_unref(dialog);
        }),
        new Done(std::move(done)), [](gpointer p, GClosure*) { delete static_cast<Done*>(p); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- window requests and events ------------------------------------------------------------

namespace {

// The monitor a full-screen window shows on: once shown, the one it was last on (the window
// manager's choice); before that its configured position's, else the one the pointer is on, where
// window managers open new windows and the user works.
GdkMonitor* showing_monitor(const WindowEntry& w) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkDisplay* display = gdk_display_get_default();
    if (w.shown_before && gdk_window) return gdk_display_get_monitor_at_window(display, gdk_window);
    if (!(w.spec->x && w.spec->y)) {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        if (pointer) {
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) return m;
        }
    }
    return monitor_for(*w.spec);
}

}  // namespace

Status GtkShell::Impl::show(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return fail("window not found: " + std::string(label));
    if (w->spec->fullscreen && !gtk_widget_get_visible(GTK_WIDGET(w->window))) {
        fit_to_monitor(w->window, showing_monitor(*w));
    }
    if (w->spec->transparent && !gtk_widget_get_visible(GTK_WIDGET(w->window))) {
        GdkMonitor* monitor = showing_monitor(*w);
        // A covered window shows its cover first: no copy of the screen is needed under it.
        overlay_backdrop::refresh(w->window, overlay_cover::active(w->window) ? nullptr : monitor);
    }
    gtk_widget_show(GTK_WIDGET(w->window));
    w->shown_before = true;
    // A withdrawn window loses its full-screen state with the window manager; ask again.
    if (w->spec->fullscreen) gtk_window_fullscreen(w->window);
    gdk_display_flush(gdk_display_get_default());
    overlay_cover::upload_soon(w->window);
    return {};
}

Status GtkShell::Impl::hide(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return fail("window not found: " + std::string(label));
    overlay_cover::remove(w->window);
    gtk_widget_hide(GTK_WIDGET(w->window));
    gdk_display_flush(gdk_display_get_default());
    sync_before_other_work();
    // What it drew with goes back once the program is quiet.
    web_memory::release_freed_memory_later();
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
    auto listens = [&](const auto& w) { return w->listened.contains(event); };
    auto holds = [&](const auto& w) { return w->holding && !listens(w); };
    if (std::none_of(windows.begin(), windows.end(), listens) && std::none_of(windows.begin(), windows.end(), holds))
        return {};
    deliver(event, std::make_shared<const std::string>(event_script(event, json_payload)));
    return {};
}

void GtkShell::Impl::deliver(std::string_view event, std::shared_ptr<const std::string> script) {
    auto listens = [&](const auto& w) { return w->listened.contains(event); };
    for (auto& w : windows) {
        if (listens(w)) {
            auto send = [window = w->window, view = w->view, script] {
                webkit_web_view_evaluate_javascript(view, script->data(), gssize(script->size()), nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
                if (overlay_cover::active(window)) overlay_cover::remove_when_drawn(window, view);
            };
            // A covered window that is not on the screen yet paints first; the page's work waits.
            if (!overlay_cover::send_after_shown(w->window, send)) send();
        } else if (w->holding)
            w->held.emplace_back(std::string(event), *script);
    }
}

void GtkShell::Impl::deliver_held(WindowEntry& w, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> rest;
    for (auto& held : w.held) {
        if (held.first == name)
            webkit_web_view_evaluate_javascript(w.view, held.second.data(), gssize(held.second.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        else
            rest.push_back(std::move(held));
    }
    w.held = std::move(rest);
}

Status GtkShell::Impl::create_again(std::string_view label) {
    if (find(label)) return {};
    auto spec = std::find_if(config.windows.begin(), config.windows.end(),
                             [&](const WindowSpec& w) { return w.label == label; });
    if (spec == config.windows.end()) return fail("window not configured: " + std::string(label));
    create_window(*spec);
    WindowEntry* entry = windows.back().get();
    static unsigned holds_made = 0;
    entry->holding = true;
    entry->hold_id = ++holds_made;
    struct Hold {
        Impl* impl;
        WindowEntry* entry;
        unsigned id;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, HOLD_EVENTS_MS,
        [](gpointer p) -> gboolean {
            auto* hold = static_cast<Hold*>(p);
            // The window may have been closed meanwhile.
            for (auto& w : hold->impl->windows) {
                if (w.get() != hold->entry || w->hold_id != hold->id) continue;
                w->holding = false;
                w->held.clear();
            }
            return G_SOURCE_REMOVE;
        },
        new Hold{this, entry, entry->hold_id}, [](gpointer p) { delete static_cast<Hold*>(p); });
    gdk_display_flush(gdk_display_get_default());
    return {};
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
    g_main_thread = std::this_thread::get_id();
    // Capture and the hotkey speak X11; the windows must live on the same display.
    gdk_set_allowed_backends("x11");
    return web_memory::init_toolkit();
}

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {
    if (g_main_thread == std::thread::id{}) g_main_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() = default;

int GtkShell::run(const BuiltinAppConfig& config, ShellHandlers handlers) {
    g_main_thread = std::this_thread::get_id();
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
