/*
 * Exercises PageTokenStore, which keeps the upload and device tokens in one file and passes every
 * value through a protected store before writing it. set seals the value and rewrites the file,
 * and get reads the file and unseals the value. The empty text deletes an entry, and any other
 * name is refused before the file is touched. A file that cannot be parsed is renamed to a
 * ".damaged" name, with a number added when that name is taken, and reported once. Sealing or
 * unsealing errors come back as the call's error and leave the file as it was.
 */
#include "commands/page_tokens.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

// Turns a result into its error text, or "no error" when it succeeded, so one EXPECT_EQ shows the
// full text in either case.
template <class R>
std::string error_of(const R& r) {
    return r ? "no error" : r.error();
}

class PageTokensTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Members are built in declaration order: tmp exists before file is derived from it, and store
    // comes last because it takes both file and sealer. The "Qelvory" folder does not exist yet,
    // so the first write must create it.
    fs::path file = tmp.path() / "Qelvory" / std::string(PAGE_TOKENS_FILE_NAME);
    fake::FakeProtectedStore sealer;
    PageTokenStore store{file, sealer};
};

TEST_F(PageTokensTest, ValuesRoundTripThroughAnOwnerOnlyFileThatNeverHoldsThemInClear) {
    // value_or("?") separates an error ("?") from a real empty answer: an entry never set reads as
    // "", not as an error.
    EXPECT_EQ(store.get(UPLOAD_TOKEN_NAME).value_or("?"), "");
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "upload-Secret-4f1c"));
    ASSERT_TRUE(store.set(DEVICE_TOKEN_NAME, "device-Secret-99ab"));

    // A fresh store on the same file: what a later run reads.
    PageTokenStore again(file, sealer);
    // A second store gives back the same values, so set writes them to the file and does not only
    // keep them in memory.
    EXPECT_EQ(again.get(UPLOAD_TOKEN_NAME).value_or("?"), "upload-Secret-4f1c");
    EXPECT_EQ(again.get(DEVICE_TOKEN_NAME).value_or("?"), "device-Secret-99ab");

    const std::string content = test::read_file(file);
    // The fake sealer changes what it seals, so the clear values must not appear anywhere in the
    // file.
    EXPECT_EQ(content.find("upload-Secret"), std::string::npos) << content;
    EXPECT_EQ(content.find("device-Secret"), std::string::npos) << content;
#ifndef _WIN32  // Windows files take the profile folder's access rights
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0600 means the owner alone can read or
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(PageTokensTest, TheEmptyTextRemovesTheEntry) {
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "a"));
    ASSERT_TRUE(store.set(DEVICE_TOKEN_NAME, "b"));
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, ""));
    EXPECT_EQ(store.get(UPLOAD_TOKEN_NAME).value_or("?"), "");
    EXPECT_EQ(store.get(DEVICE_TOKEN_NAME).value_or("?"), "b");
    // Removal drops the key itself from the file, not just its value.
    EXPECT_EQ(test::read_file(file).find(UPLOAD_TOKEN_NAME), std::string::npos);
    // Removing what is not there writes nothing and is no error.
    fs::remove(file);
    // With the file deleted, clearing an absent entry succeeds without creating a new file.
    EXPECT_TRUE(store.set(UPLOAD_TOKEN_NAME, ""));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PageTokensTest, OnlyTheTwoTokenNamesAreKept) {
    // A name that differs only in case, the empty name and a path-like name each get the same
    // refusal from both get and set, and no file is ever created.
    for (const char* name : {"qelvory.saveDir", "qelvory.uploadtoken", "", "../x"}) {
        EXPECT_EQ(error_of(store.get(name)), std::string("unknown token name: ") + name);
        EXPECT_EQ(error_of(store.set(name, "v")), std::string("unknown token name: ") + name);
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PageTokensTest, AFailedProtectionFailsTheCallAndKeepsTheOldValue) {
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "old"));
    // Sealing runs before the file is rewritten, so when it fails the stored "old" survives.
    sealer.fail_protect = "the Secret Service is unavailable";
    EXPECT_EQ(error_of(store.set(UPLOAD_TOKEN_NAME, "new")), "the Secret Service is unavailable");
    EXPECT_EQ(store.get(UPLOAD_TOKEN_NAME).value_or("?"), "old");
}

TEST_F(PageTokensTest, AValueThatCannotBeOpenedIsAnErrorAndStaysStored) {
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "manual-token"));
    const std::string before = test::read_file(file);
    sealer.fail_unprotect = "the keyring that holds the protection key is locked or not answering";
    // get returns the sealer's own message unchanged.
    EXPECT_EQ(error_of(store.get(UPLOAD_TOKEN_NAME)), *sealer.fail_unprotect);
    // An absent entry needs no key: still the empty text.
    EXPECT_EQ(store.get(DEVICE_TOKEN_NAME).value_or("?"), "");
    // A failed unseal neither rewrites the file nor sets it aside as damaged.
    EXPECT_EQ(test::read_file(file), before);
    sealer.fail_unprotect.reset();
    EXPECT_EQ(store.get(UPLOAD_TOKEN_NAME).value_or("?"), "manual-token");
}

TEST_F(PageTokensTest, ADamagedFileIsSetAsideOnceAndANewOneStarted) {
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "kept-a-while"));
    const std::string whole = test::read_file(file);
    const std::string aside = file.string() + ".damaged";
    struct Case {
        std::string content;
        const char* what;
    };
    // Half of a valid file, an empty file, a JSON array, an entry that is a number and one that is
    // not base64 each count as damage.
    const Case cases[] = {
        {whole.substr(0, whole.size() / 2), "a write cut short"},
        {"", "an empty file"},
        {"[1,2]", "not an object"},
        {R"({"qelvory.uploadToken":7})", "an entry that is no text"},
        {R"({"qelvory.uploadToken":"***"})", "an entry that is no base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The aside file is removed each round so the expected name is always plain ".damaged" and
        // never a numbered one.
        fs::remove(aside);
        std::ofstream(file, std::ios::trunc | std::ios::binary) << c.content;
        testing::internal::CaptureStderr();
        const std::string expected =
            "the token file " + file.string() + " was damaged; it is kept as " + aside + " and a new one was started";
        // The first get after damage fails with a message naming both paths, and the same text
        // goes to stderr with the "[qelvory] " prefix.
        EXPECT_EQ(error_of(store.get(UPLOAD_TOKEN_NAME)), expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[qelvory] " + expected + "\n");
        // The aside copy holds the damaged bytes exactly.
        EXPECT_EQ(test::read_file(aside), c.content);
        // From then on the store works again: nothing stored, then what is written.
        EXPECT_EQ(store.get(DEVICE_TOKEN_NAME).value_or("?"), "");
        ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "typed-after"));
        EXPECT_EQ(store.get(UPLOAD_TOKEN_NAME).value_or("?"), "typed-after");
    }
}

TEST_F(PageTokensTest, AWriteOverADamagedFileStoresTheValueAndKeepsTheOldFileApart) {
    fs::create_directories(file.parent_path());
    // An existing ".damaged" file forces the new aside name to ".damaged-2" and is left untouched.
    std::ofstream(file.string() + ".damaged") << "an earlier one";
    std::ofstream(file) << "{not json";
    testing::internal::CaptureStderr();
    // Unlike get, a set over a damaged file succeeds: the old file is set aside and the value is
    // stored in a new one.
    ASSERT_TRUE(store.set(DEVICE_TOKEN_NAME, "device-1"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("was damaged; it is kept as " + file.string() + ".damaged-2"),
              std::string::npos);
    EXPECT_EQ(test::read_file(file.string() + ".damaged"), "an earlier one");
    EXPECT_EQ(test::read_file(file.string() + ".damaged-2"), "{not json");
    EXPECT_EQ(store.get(DEVICE_TOKEN_NAME).value_or("?"), "device-1");
}

}  // namespace
}  // namespace qelvory
