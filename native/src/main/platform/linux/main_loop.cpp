/*
 * Records which thread runs the GLib main loop and queues work onto GLib's default main context
 * from any thread.
 */
#include "platform/linux/main_loop.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "core/log.h"

namespace qelvory {
namespace {

std::atomic<std::thread::id> g_main_thread{};

}  // namespace

void note_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() {
    const std::thread::id main = g_main_thread;
    return main == std::thread::id{} || std::this_thread::get_id() == main;
}

void post_to_main(std::function<void()> fn) {
    // GLib carries only a gpointer, so the task is boxed on the heap; the destroy notify frees it
    // once the source is gone.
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
            // Removing the source after one call makes each posted task run once.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace qelvory
