/*
 * Implements the GTK side of the page bridge. connect_bridge registers the reply-capable script
 * message handler on a view's content manager and tags the connection with the shell's Impl and
 * the window label. on_script_message wraps WebKit's reply in a pending reply and passes the
 * message text to the router, which answers through it and, while doing so, calls back into the
 * Impl methods defined here: page address, event listening, console echo, opening files and
 * addresses, and the folder picker.
 */
#include "shell/gtk/shell_impl.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/linux/glib_handles.h"
#include "shell/gtk/page_scripts.h"
#include "shell/gtk/page_reply.h"

namespace qelvory {
namespace {

constexpr std::string_view UNKNOWN_ERROR = "unknown error";

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* tag = static_cast<ViewTag*>(data);
    // The pending reply is made first so that every path below, including a non-string message and
    // a thrown exception, answers the page.
    ReplyPtr pending = make_pending_reply(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        pending->reject("malformed bridge message");
        // TRUE tells WebKit this handler owns the reply and will answer it.
        return TRUE;
    }
    const GCharPtr raw(jsc_value_to_string(value));
    // A null conversion is passed on as empty text.
    const std::string text(raw ? raw.get() : "");
    try {
        tag->impl->router->handle(tag->label, text, respond_through(pending));
    } catch (const std::exception& e) {
        pending->reject(e.what());
    }
    web_memory::release_freed_memory_later();
    return TRUE;
}

}  // namespace

void connect_bridge(WebKitUserContentManager* content, GtkShell::Impl* impl, const std::string& label) {
    const std::string handler_name(page_scripts::HANDLER_NAME);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(), nullptr);
    // The detail "::<name>" limits the handler to this bridge's messages; the destroy notify
    // deletes the ViewTag with the connection.
    g_signal_connect_data(content, ("script-message-with-reply-received::" + handler_name).c_str(),
                          G_CALLBACK(on_script_message), new ViewTag{impl, label},
                          [](gpointer p, GClosure*) { delete static_cast<ViewTag*>(p); }, GConnectFlags(0));
}

std::optional<std::string> GtkShell::Impl::page_uri(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(w->view);
    // A known window whose view has no address yet gives an empty string; nothing only when no
    // window has the label.
    return std::string(uri ? uri : "");
}

void GtkShell::Impl::listen(std::string_view label, const std::string& event) {
    WindowEntry* w = find(label);
    if (!w) return;
    // Each script events.listen returns for this window and event is run in the page right away,
    // without waiting for a result.
    for (const PageEvents::Script& script : events.listen(label, event))
        webkit_web_view_evaluate_javascript(w->view, script->data(), gssize(script->size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

void GtkShell::Impl::unlisten(std::string_view label, const std::string& event) { events.unlisten(label, event); }

void GtkShell::Impl::print_console(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

Status GtkShell::Impl::open_path(const std::string& path) {
    GErrorSlot error;
    // g_filename_to_uri fails on a relative path; an error without text is reported as "unknown
    // error".
    const GCharPtr file_uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!file_uri) return fail(error.take_text(UNKNOWN_ERROR));
    return open_url(file_uri.get());
}

Status GtkShell::Impl::open_url(const std::string& url) {
    GErrorSlot error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()))
        return fail(error.take_text(UNKNOWN_ERROR));
    return {};
}

void GtkShell::Impl::pick_folder(std::string_view label, const std::string& title,
                                 std::function<void(std::optional<std::string>)> done) {
    WindowEntry* w = find(label);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), w ? w->window : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    using Done = std::function<void(std::optional<std::string>)>;
    // The callback is copied to the heap and freed by the destroy notify, so done is called before
    // the unref that may free it.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            std::optional<std::string> folder;
            if (response == GTK_RESPONSE_ACCEPT) {
                // Only an accepted choice that yields a filename sets the folder; cancel or
                // closing leaves nothing.
                if (const GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) folder = name.get();
            }
            (*static_cast<Done*>(data))(std::move(folder));
            g_object_unref(dialog);
        }),
        new Done(std::move(done)), [](gpointer p, GClosure*) { delete static_cast<Done*>(p); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace qelvory
