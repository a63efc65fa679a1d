/*
 * Tests the Linux protected store when no session bus can be reached, so sealing has to fall back
 * to a key file in the data directory. Each test gets a fresh temporary directory, and the fixture
 * clears the bus environment before any store is built and restores it afterwards. The tests cover
 * round trips, the key file's mode and size, and reuse of the key by a later store. They also
 * cover refusal of a foreign key or an altered value, and what happens to a loosened or damaged
 * key file.
 */
#include "platform/linux/protected_store_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

// No session bus anywhere: no address, no X display to autolaunch one, no runtime-dir socket.
class NoSessionBus {
public:
    // Each of the three variables is saved and then unset, so none can point the store at a bus.
    // XDG_RUNTIME_DIR is then set again, to the empty temporary directory, where no bus socket
    // exists.
    explicit NoSessionBus(const fs::path& runtime_dir) {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"}) {
            if (const char* v = std::getenv(name)) saved_[name] = v;
            ::unsetenv(name);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    }
    // XDG_RUNTIME_DIR is cleared first, so it ends up unset when it had no value before the test;
    // the other variables come back only if they were saved.
    ~NoSessionBus() {
        ::unsetenv("XDG_RUNTIME_DIR");
        for (auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::string> saved_;
};

// Members are built in declaration order, so the temporary directory exists before NoSessionBus
// points XDG_RUNTIME_DIR at it; teardown runs in reverse, restoring the environment before the
// directory goes.
struct ProtectedStoreTest : ::testing::Test {
    test::TempDir tmp;
    NoSessionBus no_bus{tmp.path()};
    fs::path data = tmp.path() / "Qelvory";
};

TEST_F(ProtectedStoreTest, SealsAndOpensWithAKeyFileOnlyTheUserCanRead) {
    LinuxProtectedStore store(data);
    auto start = std::chrono::steady_clock::now();
    auto sealed = store.protect("delete-token-123");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(sealed) << sealed.error();
    // Without a bus libsecret fails at once; the Secret Service time-out is never waited out.
    EXPECT_LT(took, std::chrono::milliseconds(LinuxProtectedStore::SECRET_SERVICE_TIMEOUT_MS / 2));

    EXPECT_EQ(sealed->find("delete-token-123"), std::string::npos);
    EXPECT_EQ(store.unprotect(*sealed).value(), "delete-token-123");
    EXPECT_NE(store.protect("delete-token-123").value(), *sealed);  // a fresh nonce each time

    // Built with an explicit length of 4, since a constructor taking the literal alone would stop
    // at the embedded NUL.
    const std::string binary("a\0b\xFF", 4);
    // Empty, binary and 10000-byte inputs must all come back unchanged.
    for (const std::string& plain : {std::string(), binary, std::string(10000, 'z')})
        EXPECT_EQ(store.unprotect(store.protect(plain).value()).value(), plain);

    struct stat st {};
    ASSERT_EQ(::stat(store.key_file().c_str(), &st), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key file holds exactly 32 bytes.
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(store.key_file(), data / "protected-store.key");

    // A later run reads the same key back.
    LinuxProtectedStore again(data);
    EXPECT_EQ(again.unprotect(*sealed).value(), "delete-token-123");
}

TEST_F(ProtectedStoreTest, AnotherKeyOrADamagedValueCannotBeOpened) {
    LinuxProtectedStore mine(data);
    // A second store over another directory creates its own key, so it cannot open what the first
    // one sealed.
    LinuxProtectedStore other(tmp.path() / "other-user");
    std::string sealed = mine.protect("secret").value();

    EXPECT_FALSE(other.unprotect(sealed));
    std::string flipped = sealed;
    // Flipping the lowest bit of one middle byte must be caught, and so must dropping the last
    // byte.
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(mine.unprotect(flipped));
    EXPECT_FALSE(mine.unprotect(sealed.substr(0, sealed.size() - 1)));
    std::string other_version = sealed;
    // Only the first byte changes, to 2; the rest of the value is intact, yet it must still be
    // refused.
    other_version[0] = 2;
    EXPECT_FALSE(mine.unprotect(other_version));
    // Neither an empty string nor unsealed text is accepted as a sealed value.
    EXPECT_FALSE(mine.unprotect(""));
    EXPECT_FALSE(mine.unprotect("plain text from an earlier version"));
}

TEST_F(ProtectedStoreTest, KeyFileIsTightenedWhenWidenedAndNeverReplacedWhenDamaged) {
    std::string sealed;
    {
        // The scope ends this store before the key file's mode is changed.
        LinuxProtectedStore store(data);
        sealed = store.protect("x").value();
    }
    fs::path key = data / "protected-store.key";
    ::chmod(key.c_str(), 0644);
    // Once the file has been widened to 0644, a new store still reads the key and sets the mode
    // back to 0600.
    LinuxProtectedStore reread(data);
    EXPECT_EQ(reread.unprotect(sealed).value(), "x");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Truncating the key to five bytes makes it unusable: protect must fail, the error must say
    // the key is damaged, and the file must keep its five bytes rather than receive a new key.
    std::ofstream(key, std::ios::trunc) << "short";
    LinuxProtectedStore damaged(data);
    auto r = damaged.protect("y");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("damaged"), std::string::npos) << r.error();
    EXPECT_EQ(test::read_file(key), "short");
}

}  // namespace
}  // namespace qelvory
