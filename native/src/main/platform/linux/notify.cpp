#include "platform/linux/notify.h"

#include <string>

#include <libnotify/notify.h>

namespace qelvory {

namespace {

bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

}  // namespace

LibnotifyNotifier::~LibnotifyNotifier() {
    if (initialised_) notify_uninit();
}

Status LibnotifyNotifier::show(std::string_view title, std::string_view body) {
    if (!initialised_) {
        if (!notify_init(app_name_.c_str())) return fail("the notification service could not be initialised");
        initialised_ = true;
    }
    std::string title_text(title);
    std::string body_text(body);
    // Asked each time: the service may have been replaced since the last notification.
    if (server_reads_body_markup()) {
        gchar* escaped = g_markup_escape_text(body_text.data(), static_cast<gssize>(body_text.size()));
        body_text = escaped;
        g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(title_text.c_str(), body_text.c_str(), desktop_id_.c_str());
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(desktop_id_.c_str()));
    GError* error = nullptr;
    gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
        std::string text = error && error->message ? error->message : "the notification could not be shown";
        if (error) g_error_free(error);
        return fail(text);
    }
    return {};
}

}  // namespace qelvory
