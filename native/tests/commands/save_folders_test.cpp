/*
 * Tests how the save folder is chosen and created. An absent or blank folder text gives a Qelvory
 * folder under the pictures folder, or a snaps folder under the data folder when there is no
 * usable pictures folder. A given folder is trimmed at both ends, created, and its failures are
 * reported with no fallback. Also covered are the month subfolder taken from a single clock
 * reading, the snapshot and month name formats, turning paths into text, and opening the folder in
 * the file manager after resolving it.
 */
#include "commands/save_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/time_format.h"
#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

struct SaveFoldersTest : test::AppFixture {
    // The two default folders the tests expect, both under the fixture's temporary root.
    fs::path pictures_default() const { return tmp.path() / "Pictures" / "Qelvory"; }
    fs::path data_default() const { return tmp.path() / "data" / "Qelvory" / "snaps"; }
    // Puts a plain file, with its parents, at a path, so a folder can never be made there or below
    // it.
    void put_file(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
};

TEST_F(SaveFoldersTest, BlankOrAbsentFolderGivesThePicturesDefault) {
    // The absent value, the empty text, ASCII white space and several multi-byte sequences must
    // each count as blank.
    const std::vector<std::optional<std::string>> blanks = {
        std::nullopt, "", " ", " \t\n\r\v\f ", "\xC2\xA0", "\xE3\x80\x80", "\xC2\x85\xE1\x9A\x80",
        "\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
    };
    for (const auto& text : blanks) {
        auto dir = resolve_save_dir(fx.ctx, text);
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, pictures_default()) << (text ? *text : "absent");
    }
    // Resolving the default also creates it.
    EXPECT_TRUE(fs::is_directory(pictures_default()));
}

TEST_F(SaveFoldersTest, GivenFolderIsTrimmedAtBothEndsOnlyAndCreated) {
    const std::string base = (tmp.path() / "My Shots").string();
    // The expected name is read as the core reads text: on Windows ill-formed UTF-8 becomes U+FFFD.
    struct Case {
        std::string text;
        std::string expected;
    };
    // Only the ends are trimmed: "My Shots" keeps its inner space, and " x " keeps its leading
    // space and loses only the trailing one.
    const Case cases[] = {
        {" " + base + "\t", base},
        {"\xE3\x80\x80\xC2\xA0" + base + "\xE2\x80\xAF\n", base},
        // Not White_Space: the zero-width space and ill-formed bytes stay part of the name.
        {base + "\xE2\x80\x8B", base + "\xE2\x80\x8B"},
        {base + "\xA0", base + "\xA0"},
        {base + "\xC2", base + "\xC2"},
        {base + " x ", base + " x"},
    };
    for (const auto& c : cases) {
        auto dir = resolve_save_dir(fx.ctx, c.text);
        ASSERT_TRUE(dir) << dir.error();
        // path_from_text converts the expected text the way the core does, so the comparison holds
        // on each platform.
        EXPECT_EQ(*dir, path_from_text(c.expected));
        EXPECT_TRUE(fs::is_directory(path_from_text(c.expected)));
    }
    // None of these given folders fell back to the default, which was never created.
    EXPECT_FALSE(fs::exists(pictures_default()));
}

TEST_F(SaveFoldersTest, GivenFolderThatCannotBeCreatedFailsWithoutFallingBack) {
    fs::path blocker = tmp.path() / "blocker";
    put_file(blocker);
    // A path below a file and the file itself both fail the same way, with the "save folder not
    // writable: " prefix in front of the OS text.
    EXPECT_EQ(resolve_save_dir(fx.ctx, (blocker / "sub").string()).error(),
              "save folder not writable: Not a directory (os error 20)");
    EXPECT_EQ(resolve_save_dir(fx.ctx, blocker.string()).error(),
              "save folder not writable: Not a directory (os error 20)");
    fs::path locked = tmp.path() / "locked";
    fs::create_directories(locked);
    // Read and execute only, so no entry can be created inside.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
#ifndef _WIN32  // a Windows folder's read-only flag does not stop new entries
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_EQ(resolve_save_dir(fx.ctx, (locked / "x").string()).error(),
                  "save folder not writable: Permission denied (os error 13)");
    }
#endif
    // Failure never falls back: neither default folder exists afterwards.
    EXPECT_FALSE(fs::exists(pictures_default()));
    EXPECT_FALSE(fs::exists(data_default()));
}

#ifdef _WIN32
// Windows spellings of a save folder are made as the system reads them; a drive that does not
// exist is an error, never a reason to save elsewhere.
TEST_F(SaveFoldersTest, WindowsFolderNamesAreCreatedAsTheSystemReadsThem) {
    // lexically_normal gives a clean base that the prefixed and slash variants can be built on.
    const std::string base = path_to_text(tmp.path().lexically_normal());
    // Each pair gives a spelling of a folder and the folder it should create: backslashes, forward
    // slashes, the long-path prefix and a non-ASCII name.
    const std::pair<std::string, fs::path> made[] = {
        {base + "\\back\\slashes", tmp.path() / "back" / "slashes"},
        {base + "/forward/slashes", tmp.path() / "forward" / "slashes"},
        {"\\\\?\\" + base + "\\long\\prefix", tmp.path() / "long" / "prefix"},
        {base + "\\Bilder \u00E9t\u00E9 \xF0\x9F\x93\xB7", tmp.path() / L"Bilder \u00E9t\u00E9 \U0001F4F7"},
    };
    for (const auto& [text, folder] : made) {
        auto dir = resolve_save_dir(fx.ctx, text);
        ASSERT_TRUE(dir) << text << ": " << dir.error();
        EXPECT_TRUE(fs::is_directory(folder)) << text;
        // equivalent compares the two by filesystem identity, since the returned spelling can
        // differ from the expected path.
        EXPECT_TRUE(fs::equivalent(*dir, folder)) << text;
    }
    auto missing_drive = resolve_save_dir(fx.ctx, "Q:\\shots");
    ASSERT_FALSE(missing_drive);
    // The C library's answer for the drive (the standard library reports "File name too long").
    EXPECT_EQ(missing_drive.error(), "save folder not writable: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(pictures_default()));
    EXPECT_FALSE(fs::exists(data_default()));
}
#endif

TEST_F(SaveFoldersTest, FolderTextWithANulIsRefused) {
    // The text has a NUL in it; it is refused with the invalid-argument error, and not even the
    // part before the NUL is created.
    const std::string text = (tmp.path() / "shots").string() + std::string(1, '\0') + "/more";
    EXPECT_EQ(resolve_save_dir(fx.ctx, text).error(), "save folder not writable: Invalid argument (os error 22)");
    EXPECT_FALSE(fs::exists(tmp.path() / "shots"));
    EXPECT_FALSE(fs::exists(pictures_default()));
}

TEST_F(SaveFoldersTest, WithoutUsablePicturesTheDataFolderIsUsed) {
    // With no pictures folder, the data default is used.
    fx.folders.pictures_dir.reset();
    EXPECT_EQ(resolve_save_dir(fx.ctx, std::nullopt).value(), data_default());

    fs::remove_all(data_default());
    // A pictures "folder" that is really a file also falls back, and the data default is created
    // again after the removal above.
    fx.folders.pictures_dir = tmp.path() / "pictures-file";
    put_file(*fx.folders.pictures_dir);
    EXPECT_EQ(resolve_save_dir(fx.ctx, " ").value(), data_default());
    EXPECT_TRUE(fs::is_directory(data_default()));
}

TEST_F(SaveFoldersTest, NoDataFolderAndAnUncreatableOneReportTheirOwnTexts) {
    fx.folders.pictures_dir.reset();
    fx.folders.data_dir.reset();
    // With neither folder there, both resolve_save_dir and get_snaps_dir answer "no data dir".
    EXPECT_EQ(resolve_save_dir(fx.ctx, std::nullopt).error(), "no data dir");
    EXPECT_EQ(get_snaps_dir(fx.ctx).error(), "no data dir");

    fx.folders.data_dir = tmp.path() / "data-file";
    put_file(*fx.folders.data_dir);
    // When the data default cannot be created, the bare OS error comes back without the "save
    // folder not writable" prefix.
    EXPECT_EQ(resolve_save_dir(fx.ctx, std::nullopt).error(), "Not a directory (os error 20)");
}

TEST_F(SaveFoldersTest, MonthFolderComesFromOneClockReadingAndIsRecreated) {
    // Each clock reading moves the fake clock forward by 40 days, so the check at 399 catches any
    // second reading.
    fx.clock.step = std::chrono::hours(24 * 40);
    auto before = fx.clock.current.instant;
    fs::path base = tmp.path() / "base";
    auto month = month_subfolder(fx.ctx, base);
    ASSERT_TRUE(month) << month.error();
    EXPECT_EQ(*month, base / "2024-05");
    EXPECT_TRUE(fs::is_directory(*month));
    EXPECT_EQ(fx.clock.current.instant - before, fx.clock.step);  // read once

    fx.clock.step = {};
    // With the clock reset and not moving, the same month comes back and the removed folder is
    // created again.
    fx.clock.current.instant = before;
    fs::remove_all(base);
    EXPECT_EQ(month_subfolder(fx.ctx, base).value(), base / "2024-05");
    EXPECT_TRUE(fs::is_directory(base / "2024-05"));

    put_file(tmp.path() / "file-base");
    // A file where the base should be gives the unprefixed not-a-directory error.
    EXPECT_EQ(month_subfolder(fx.ctx, tmp.path() / "file-base").error(), "Not a directory (os error 20)");
}

TEST_F(SaveFoldersTest, StampAndMonthFormats) {
    // 09:07:03.045 local on 4 May 2024, and the last instant of a month.
    LocalTime may_4{std::chrono::sys_days{std::chrono::May / 4 / 2024} + std::chrono::hours(7) +
                        std::chrono::minutes(7) + std::chrono::seconds(3) + std::chrono::milliseconds(45),
                    2 * 3600};
    EXPECT_EQ("snap_" + format_local(may_4, SNAP_STAMP_FORMAT) + ".png", "snap_2024-05-04_09-07-03-045.png");
    // 21:59:59.999999 UTC plus 2 hours is still 30 April locally, and the microseconds are cut to
    // 999 milliseconds, not rounded up into May.
    LocalTime end_of_april{std::chrono::sys_days{std::chrono::April / 30 / 2024} + std::chrono::hours(21) +
                               std::chrono::minutes(59) + std::chrono::seconds(59) +
                               std::chrono::microseconds(999999),
                           2 * 3600};
    EXPECT_EQ(format_local(end_of_april, SNAP_STAMP_FORMAT), "2024-04-30_23-59-59-999");
    EXPECT_EQ(format_local(end_of_april, MONTH_FOLDER_FORMAT), "2024-04");
}

TEST_F(SaveFoldersTest, TextsOfPathsReplaceIllFormedUtf8) {
#ifdef _WIN32
    // Windows names are UTF-16: what is not text there is a lone surrogate, high or low.
    fs::path odd = std::wstring(L"C:\\shots\\a") + wchar_t(0xD800) + L"b" + wchar_t(0xDC00) + wchar_t(0xD83D) + L"c" +
                   wchar_t(0xD83D) + wchar_t(0xDE00) + L"d\u00E9";
    // Each lone surrogate becomes a replacement character, and the well-formed pair and the
    // accented letter are kept.
    EXPECT_EQ(path_to_text(odd), "C:\\shots\\a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xF0\x9F\x98\x80" "d\xC3\xA9");
#else
    fs::path odd = std::string("/shots/a\xFF" "b\xE2\x82" "c\xED\xA0\x80" "d\xC3\xA9");
    // The ill-formed byte runs become replacement characters while the final accented letter is
    // kept, as the expected text lists.
    EXPECT_EQ(path_to_text(odd), "/shots/a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                 "d\xC3\xA9");
#endif
    // The message puts the path's text in parentheses, then the OS reason.
    EXPECT_EQ(save_failed_message(odd, "No space left on device (os error 28)"),
              "save failed (" + path_to_text(odd) + "): No space left on device (os error 28)");
}

TEST_F(SaveFoldersTest, GetSnapsDirCreatesAndAnswersTheDefault) {
    auto dir = get_snaps_dir(fx.ctx);
    ASSERT_TRUE(dir) << dir.error();
    // The answer is the path's string form, and the folder is created on the way.
    EXPECT_EQ(*dir, pictures_default().string());
    EXPECT_TRUE(fs::is_directory(pictures_default()));
}

TEST_F(SaveFoldersTest, OpeningResolvesTheFolderThenStartsTheFileManager) {
    ASSERT_TRUE(open_snaps_dir(fx.ctx, std::nullopt));
    // A tab counts as blank, so this opens the default too.
    ASSERT_TRUE(open_snaps_dir(fx.ctx, "\t"));
    fs::path mine = tmp.path() / "mine";
    ASSERT_TRUE(open_save_folder(fx.ctx, " " + mine.string()));
    // Each open resolves first, so the trimmed, newly created "mine" folder is what the opener
    // receives.
    EXPECT_EQ(fx.opener.opened, (std::vector<fs::path>{pictures_default(), pictures_default(), mine}));
    EXPECT_TRUE(fs::is_directory(mine));

    fx.opener.fail_with = "No such file or directory (os error 2)";
    // An opener failure comes back unchanged.
    EXPECT_EQ(open_snaps_dir(fx.ctx, std::nullopt).error(), "No such file or directory (os error 2)");

    fs::path blocker = tmp.path() / "blocker";
    put_file(blocker);
    fx.opener.fail_with.reset();
    EXPECT_EQ(open_snaps_dir(fx.ctx, blocker.string()).error(),
              "save folder not writable: Not a directory (os error 20)");
    // When resolving fails the opener is not called, so the count stays at 3.
    EXPECT_EQ(fx.opener.opened.size(), 3u);
}

}  // namespace
}  // namespace qelvory
