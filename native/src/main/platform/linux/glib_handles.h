#pragma once
// Owners of GLib, GObject and cairo handles, so that every path out of a function frees them once.
#include <memory>
#include <string>
#include <string_view>

#include <cairo.h>
#include <glib-object.h>

namespace qelvory {

// Calls FREE on the handle; unique_ptr never calls a deleter with null.
template <auto FREE>
struct GlibFree {
    template <class T>
    void operator()(T* handle) const {
        FREE(handle);
    }
};

// An owned handle of a GLib type with its own free function: GlibPtr<GKeyFile, g_key_file_free>.
template <class T, auto FREE>
using GlibPtr = std::unique_ptr<T, GlibFree<FREE>>;

// One owned GObject reference.
template <class T>
using GObjectPtr = GlibPtr<T, g_object_unref>;

// A reference of our own to an object someone else holds (null stays null).
template <class T>
GObjectPtr<T> g_object_share(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GCharPtr = GlibPtr<gchar, g_free>;
using GErrorPtr = GlibPtr<GError, g_error_free>;
using GVariantPtr = GlibPtr<GVariant, g_variant_unref>;
using GKeyFilePtr = GlibPtr<GKeyFile, g_key_file_free>;
using GHashTablePtr = GlibPtr<GHashTable, g_hash_table_unref>;
using GMainContextPtr = GlibPtr<GMainContext, g_main_context_unref>;
using GMainLoopPtr = GlibPtr<GMainLoop, g_main_loop_unref>;
using GSourcePtr = GlibPtr<GSource, g_source_unref>;
using CairoSurfacePtr = GlibPtr<cairo_surface_t, cairo_surface_destroy>;
using CairoPtr = GlibPtr<cairo_t, cairo_destroy>;

// The error's message, or `fallback` when there is no error or it carries none. Frees the error
// and clears the pointer, so it can be handed to the next call.
inline std::string take_error_text(GError*& error, std::string_view fallback = {}) {
    std::string text = error && error->message ? std::string(error->message) : std::string(fallback);
    g_clear_error(&error);
    return text;
}

// An error out-parameter that frees whatever it was given: `f(..., error.out())`.
class GErrorSlot {
public:
    GErrorSlot() = default;
    ~GErrorSlot() { g_clear_error(&error_); }
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;

    GError** out() { return &error_; }
    GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    std::string take_text(std::string_view fallback = {}) { return take_error_text(error_, fallback); }

private:
    GError* error_ = nullptr;
};

}  // namespace qelvory
