#pragma once
// The GTK shell's state, shared by its files: gtk_shell.cpp (the facade, start and end, events),
// windows.cpp (building windows and the window requests), schemes.cpp (the two URL schemes) and
// bridge_port.cpp (the toolkit's half of the page bridge). Only these include it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macro would shadow qelvory::Status in these files.
#undef Status

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/builtin_config.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/main_loop.h"
#include "shell/bridge_router.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_memory.h"
#include "shell/hand_off.h"
#include "shell/page_events.h"

namespace qelvory {

inline constexpr unsigned WORKER_THREADS = 3;

struct WindowEntry {
    GtkShell::Impl* impl = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    const WindowSpec* spec = nullptr;  // in the shell's copy of the configuration
    bool shown_before = false;
};

// What a web view's message handler knows of its view; owned by the signal connection.
struct ViewTag {
    GtkShell::Impl* impl;
    std::string label;
};

struct GtkShell::Impl final : BridgePort {
    BuiltinAppConfig config;
    ShellHandlers handlers;
    GObjectPtr<WebKitWebContext> context;
    std::vector<std::unique_ptr<WindowEntry>> windows;  // in creation order
    // The event names each page listens for, and what a window created after start holds.
    PageEvents events;
    guint hold_timer = 0;
    WorkerPool pool{WORKER_THREADS};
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

    // gtk_shell.cpp
    void create_context();
    Status create_again(std::string_view label);
    void end_holds_when_due();
    void on_ready();
    void forget(WindowEntry* entry);
    void destroy_all();
    Status emit(std::string_view event, std::string_view json_payload);
    void deliver(std::string_view event, const PageEvents::Script& script);

    // windows.cpp
    void create_window(const WindowSpec& spec);
    Status show(std::string_view label);
    Status hide(std::string_view label);
    Status set_focus(std::string_view label);

    // bridge_port.cpp. BridgePort: the toolkit's half of the page bridge.
    std::optional<std::string> page_uri(std::string_view label) override;
    void listen(std::string_view label, const std::string& event) override;
    void unlisten(std::string_view label, const std::string& event) override;
    void print_console(std::string_view line) override;
    void pick_folder(std::string_view label, const std::string& title,
                     std::function<void(std::optional<std::string>)> done) override;
    void run_async(std::function<void()> task) override { submit(std::move(task)); }
    void post_main(std::function<void()> task) override { post_to_main(std::move(task)); }
    Status open_path(const std::string& path) override;
    Status open_url(const std::string& url) override;

    // A task's freed memory is given back once the work has gone quiet.
    void submit(std::function<void()> task) {
        pool.submit([this, task = std::move(task)] {
            task();
            post_to_main([] { web_memory::release_freed_memory_later(); });
        });
    }
};

// windows.cpp
// The monitor a window shows on (see there).
GdkMonitor* showing_monitor(const WindowEntry& w);
// The key snooper that finishes WebKit's second pass of a key whose window went away.
gint finish_key_of_hidden_view(GtkWidget*, GdkEventKey* event, gpointer impl);

// schemes.cpp: the page scheme (the embedded pages, the overlay's screen copy) and the local-file
// scheme, served in the context for `impl`, which outlives it.
void register_schemes(WebKitWebContext* context, GtkShell::Impl* impl);

// bridge_port.cpp: the page bridge's message handler in a window's content manager.
void connect_bridge(WebKitUserContentManager* content, GtkShell::Impl* impl, const std::string& label);

}  // namespace qelvory
