#include "shell/gtk/shell_impl.h"

#include <libsoup/soup.h>

#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/embedded_pages.h"
#include "core/file_read.h"
#include "core/log.h"
#include "platform/linux/glib_handles.h"
#include "shell/gtk/overlay_backdrop.h"
#include "shell/shell_rules.h"

namespace qelvory {
namespace {

// A memory stream that owns the bytes it serves.
GObjectPtr<GInputStream> stream_of(std::vector<uint8_t> bytes) {
    auto* owned = new std::vector<uint8_t>(std::move(bytes));
    const GlibPtr<GBytes, g_bytes_unref> gbytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned));
    return GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(gbytes.get()));
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
    const GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// Answers with the bytes and the headers, in one header set with the content type (the pages'
// own fetches see the type there, and a type set apart from the other headers is lost).
void finish_with_bytes(WebKitURISchemeRequest* request, std::vector<uint8_t> bytes, const std::string& type,
                       std::initializer_list<std::pair<const char*, const char*>> other_headers = {}) {
    const gint64 size = static_cast<gint64>(bytes.size());
    const GObjectPtr<GInputStream> stream = stream_of(std::move(bytes));
    const GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    for (const auto& [name, value] : other_headers) soup_message_headers_append(headers, name, value);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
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
        const GObjectPtr<GdkPixbuf> picture(shot);
        gchar* buffer = nullptr;
        gsize size = 0;
        GErrorSlot error;
        std::optional<std::vector<uint8_t>> bytes;
        if (gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, "png", error.out(), "compression", "1", nullptr))
            bytes.emplace(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
        const GCharPtr encoded(buffer);
        std::string failure = error.take_text();
        post_to_main([request, bytes = std::move(bytes), failure = std::move(failure)]() mutable {
            // A new copy each opening, at the same address.
            if (bytes)
                finish_with_bytes(request, std::move(*bytes), "image/png", {{"Cache-Control", "no-store"}});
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

    finish_with_bytes(request, std::move(*bytes), std::string(content_type_for(*path)));
}

// The history check may wait on the database and the file is read from disk: both on a worker;
// the request is finished on the main thread.
void finish_file(WebKitURISchemeRequest* request, const std::string& path, Result<std::vector<uint8_t>> bytes) {
    if (!bytes) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, bytes.error());
    // The pages draw these images on canvases they export: the CORS header keeps them clean. An
    // edited capture keeps its path; never show a stale copy.
    finish_with_bytes(request, std::move(*bytes), std::string(shell_rules::image_content_type(path)),
                      {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}});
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

}  // namespace

void register_schemes(WebKitWebContext* context, GtkShell::Impl* impl) {
    webkit_web_context_register_uri_scheme(context, std::string(shell_rules::PAGE_SCHEME).c_str(), serve_page,
                                           impl, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(shell_rules::FILE_SCHEME).c_str(), serve_file,
                                           impl, nullptr);
    // Secure schemes: the pages get isSecureContext (clipboard, crypto), and their file images
    // are no mixed content.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(shell_rules::PAGE_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(shell_rules::FILE_SCHEME).c_str());
}

}  // namespace qelvory
