/*
 * Checks the Windows protected store. Any byte string, whether empty, holding a NUL, multi-byte
 * UTF-8 or 100000 bytes long, must come back unchanged without appearing in its sealed form.
 * Damaged, truncated or never-sealed input must be refused with an OS error text.
 */
#include "platform/windows/protected_store_windows.h"

#include <string>

#include <gtest/gtest.h>

namespace qelvory::win {
namespace {

TEST(ProtectedStoreWindows, RoundTripsAnyBytesWithoutShowingThem) {
    WindowsProtectedStore store;
    // The explicit length keeps the NUL and the bytes after it, where the plain literal would stop
    // at the NUL.
    const std::string values[] = {
        "delete-token-3f9a1c", "", std::string("nul\0inside", 10), "caf\xC3\xA9 \xF0\x9F\x93\xB7",
        std::string(100000, 'x'),
    };
    for (const std::string& plain : values) {
        auto sealed = store.protect(plain);
        ASSERT_TRUE(sealed) << sealed.error();
        // Short values are skipped: an empty string is found at position 0 of anything, and a few
        // bytes could occur in the sealed data by chance.
        if (plain.size() >= 4) {
            EXPECT_EQ(sealed->find(plain), std::string::npos) << "the plain value shows";
        }
        auto back = store.unprotect(*sealed);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, plain);
    }
    // Each protection is fresh: two of the same value differ.
    EXPECT_NE(store.protect("same").value(), store.protect("same").value());
}

TEST(ProtectedStoreWindows, DamagedOrForeignDataIsRefused) {
    WindowsProtectedStore store;
    const std::string sealed = store.protect("delete-token-3f9a1c").value();
    std::string last = sealed;
    // Flipping one bit at the end, and one in the middle below, must each make the sealed data
    // fail to open.
    last.back() ^= 0x01;
    std::string middle = sealed;
    middle[middle.size() / 2] ^= 0x40;
    const std::string cases[] = {last, middle, sealed.substr(0, sealed.size() - 1), "delete-token-3f9a1c", ""};
    for (const std::string& bad : cases) {
        auto r = store.unprotect(bad);
        EXPECT_FALSE(r) << "accepted " << bad.size() << " bytes";
        // error() is read only after a refusal, since a wrongly accepted value holds no error.
        if (!r) {
            EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
        }
    }
}

}  // namespace
}  // namespace qelvory::win
