#include "commands/page_tokens.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

template <class R>
std::string error_of(const R& r) {
    return r ? "no error" : r.error();
}

class PageTokensTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path file = tmp.path() / "Qelvory" / std::string(PAGE_TOKENS_FILE_NAME);
    fake::FakeProtectedStore sealer;
    PageTokenStore store{file, sealer};
};

TEST_F(PageTokensTest, ValuesRoundTripThroughAnOwnerOnlyFileThatNeverHoldsThemInClear) {
    EXPECT_EQ(store.get(UPLOAD_TOKEN_NAME).value_or("?"), "");
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "upload-Secret-4f1c"));
    ASSERT_TRUE(store.set(DEVICE_TOKEN_NAME, "device-Secret-99ab"));

    // A fresh store on the same file: what a later run reads.
    PageTokenStore again(file, sealer);
    EXPECT_EQ(again.get(UPLOAD_TOKEN_NAME).value_or("?"), "upload-Secret-4f1c");
    EXPECT_EQ(again.get(DEVICE_TOKEN_NAME).value_or("?"), "device-Secret-99ab");

    const std::string content = test::read_file(file);
    EXPECT_EQ(content.find("upload-Secret"), std::string::npos) << content;
    EXPECT_EQ(content.find("device-Secret"), std::string::npos) << content;
#ifndef _WIN32  // Windows files take the profile folder's access rights
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(PageTokensTest, TheEmptyTextRemovesTheEntry) {
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "a"));
    ASSERT_TRUE(store.set(DEVICE_TOKEN_NAME, "b"));
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, ""));
    EXPECT_EQ(store.get(UPLOAD_TOKEN_NAME).value_or("?"), "");
    EXPECT_EQ(store.get(DEVICE_TOKEN_NAME).value_or("?"), "b");
    EXPECT_EQ(test::read_file(file).find(UPLOAD_TOKEN_NAME), std::string::npos);
    // Removing what is not there writes nothing and is no error.
    fs::remove(file);
    EXPECT_TRUE(store.set(UPLOAD_TOKEN_NAME, ""));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PageTokensTest, OnlyTheTwoTokenNamesAreKept) {
    for (const char* name : {"qelvory.saveDir", "qelvory.uploadtoken", "", "../x"}) {
        EXPECT_EQ(error_of(store.get(name)), std::string("unknown token name: ") + name);
        EXPECT_EQ(error_of(store.set(name, "v")), std::string("unknown token name: ") + name);
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PageTokensTest, AFailedProtectionFailsTheCallAndKeepsTheOldValue) {
    ASSERT_TRUE(store.set(UPLOAD_TOKEN_NAME, "old"));
    sealer.fail_protect = "the Secret Service is unavailable";
    EXPECT_EQ(error_of(store.set(UPLOAD_TOKEN_NAME, "new")), "the Secret Service is unavailable");
    EXPECT_EQ(store.get(UPLOAD_TOKEN_NAME).value_or("?"), "old");
}

TEST_F(PageTokensTest, ADamagedFileIsReportedNotOverwritten) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{not json";
    EXPECT_EQ(error_of(store.get(UPLOAD_TOKEN_NAME)), "the token file is damaged: " + file.string());
    EXPECT_FALSE(store.set(UPLOAD_TOKEN_NAME, "x"));
    EXPECT_EQ(test::read_file(file), "{not json");
}

}  // namespace
}  // namespace qelvory
