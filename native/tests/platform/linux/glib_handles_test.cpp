// The owners of GLib handles and the GError text taker.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "platform/linux/glib_handles.h"

namespace qelvory {
namespace {

TEST(GlibHandles, AnErrorsTextIsTakenOnceAndTheErrorFreed) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the disk is full");
    EXPECT_EQ(take_error_text(error, "no reason"), "the disk is full");
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(take_error_text(error, "no reason"), "no reason");

    // A slot handed to two calls in turn: the second failure is not hidden by the first.
    const GKeyFilePtr file(g_key_file_new());
    GErrorSlot slot;
    EXPECT_FALSE(g_key_file_load_from_data(file.get(), "[broken", size_t(-1), G_KEY_FILE_NONE, slot.out()));
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot.take_text().empty());
    EXPECT_FALSE(slot);
    EXPECT_FALSE(g_key_file_get_boolean(file.get(), "Desktop Entry", "Hidden", slot.out()));
    EXPECT_TRUE(slot);
}

TEST(GlibHandles, AnObjectOwnerDropsExactlyItsOwnReference) {
    bool finalised = false;
    {
        GObjectPtr<GObject> owner(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
        g_object_weak_ref(owner.get(), [](gpointer done, GObject*) { *static_cast<bool*>(done) = true; }, &finalised);
        { const GObjectPtr<GObject> shared = g_object_share(owner.get()); }
        EXPECT_FALSE(finalised) << "the shared reference took the owner's";
    }
    EXPECT_TRUE(finalised);
    EXPECT_FALSE(g_object_share<GObject>(nullptr));
}

}  // namespace
}  // namespace qelvory
