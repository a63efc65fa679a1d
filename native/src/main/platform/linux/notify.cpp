#include "platform/linux/notify.h"

#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <libnotify/notify.h>

#include "core/log.h"
#include "platform/linux/glib_handles.h"

namespace qelvory {

// What the notifications are sent under.
struct LibnotifyNaming {
    std::string app_name, desktop_id;
};

namespace {

bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

Status show_now(bool& initialised, const LibnotifyNaming& naming, const std::string& title, std::string body) {
    if (!initialised) {
        if (!notify_init(naming.app_name.c_str())) return fail("the notification service could not be initialised");
        initialised = true;
    }
    // Asked each time: the service may have been replaced since the last notification.
    if (server_reads_body_markup())
        body = GCharPtr(g_markup_escape_text(body.data(), static_cast<gssize>(body.size()))).get();
    const GObjectPtr<NotifyNotification> n(
        notify_notification_new(title.c_str(), body.c_str(), naming.desktop_id.c_str()));
    notify_notification_set_hint(n.get(), "desktop-entry", g_variant_new_string(naming.desktop_id.c_str()));
    GErrorSlot error;
    if (!notify_notification_show(n.get(), error.out()))
        return fail(error.take_text("the notification could not be shown"));
    return {};
}

}  // namespace

// The thread libnotify lives on, with the main context its D-Bus proxy delivers signals to.
// Shared with the thread, which may outlive the notifier at exit while a call still waits.
struct LibnotifyNotifier::Thread {
    GMainContextPtr context{g_main_context_new()};
    GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
    LibnotifyNaming naming;
    bool initialised = false;  // touched on the thread only

    static void run(std::shared_ptr<Thread> self) {
        g_main_context_push_thread_default(self->context.get());
        g_main_loop_run(self->loop.get());
        if (self->initialised) notify_uninit();
        g_main_context_pop_thread_default(self->context.get());
    }
};

namespace {

struct Job {
    std::shared_ptr<LibnotifyNotifier::Thread> thread;
    std::string title, body;
};

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string desktop_id)
    : app_name_(std::move(app_name)), desktop_id_(std::move(desktop_id)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
    if (!thread_) return;
    // A call still waiting on the service must not hold the exit: the thread ends on its own.
    g_main_loop_quit(thread_->loop.get());
}

Status LibnotifyNotifier::show_and_wait(std::string_view title, std::string_view body) {
    bool initialised = false;
    Status shown = show_now(initialised, LibnotifyNaming{app_name_, desktop_id_}, std::string(title), std::string(body));
    if (initialised) notify_uninit();
    return shown;
}

Status LibnotifyNotifier::show(std::string_view title, std::string_view body) {
    static std::mutex starting;
    {
        std::lock_guard lock(starting);
        if (!thread_) {
            thread_ = std::make_shared<Thread>();
            thread_->naming = LibnotifyNaming{app_name_, desktop_id_};
            std::thread(&Thread::run, thread_).detach();
        }
    }
    // Always queued (g_main_context_invoke would run it here while the thread has not started).
    const GSourcePtr source(g_idle_source_new());
    g_source_set_callback(
        source.get(),
        [](gpointer p) -> gboolean {
            auto* job = static_cast<Job*>(p);
            if (auto shown = show_now(job->thread->initialised, job->thread->naming, job->title, job->body); !shown)
                log_line("notification failed: " + shown.error());
            return G_SOURCE_REMOVE;
        },
        new Job{thread_, std::string(title), std::string(body)}, [](gpointer p) { delete static_cast<Job*>(p); });
    g_source_attach(source.get(), thread_->context.get());
    return {};
}

}  // namespace qelvory
