/*
 * Checks the Windows command-line quoting, the folder opener and the known-folder lookups against
 * the system's own behaviour. Quoted arguments are split back with CommandLineToArgvW. The opener
 * starts the peer process in Explorer's place, and the arguments the peer records are compared
 * with what was sent. Known folders are compared with the legacy SHGetFolderPathW answer.
 */
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "platform/windows/command_line.h"
#include "platform/windows/folder_opener_windows.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {
namespace {

namespace fs = std::filesystem;

// What a program receives from the command line: CommandLineToArgvW's split.
std::vector<std::wstring> split(const std::wstring& line) {
    int argc = 0;
    // argv is a single LocalAlloc block holding both the pointers and the strings, so the vector
    // copies each string before LocalFree releases the block.
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> out(argv, argv + argc);
    LocalFree(argv);
    return out;
}

TEST(CommandLineWindows, QuotingTableAndTheSystemsSplitGiveEachArgumentBack) {
    struct Case {
        std::wstring arg;
        std::wstring quoted;
    };
    // Under CommandLineToArgvW's rules, backslashes are literal unless a quote follows them.
    // Before a quote, 2n backslashes give n backslashes and the quote stays a delimiter, while
    // 2n+1 give n and a literal quote. So a\"b becomes "a\\\"b": the one backslash doubles and a
    // third escapes the quote.
    const Case cases[] = {
        {L"C:\\Users\\ann\\Pictures", L"C:\\Users\\ann\\Pictures"},
        {L"C:\\My Pictures\\Qelvory", L"\"C:\\My Pictures\\Qelvory\""},
        {L"C:\\My Pictures\\", L"\"C:\\My Pictures\\\\\""},  // the closing quote must not be escaped
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},  // backslashes not before a quote stay single
        {L"", L"\"\""},
        {L"tab\there", L"\"tab\there\""},
        {L"\\\\server\\share x\\", L"\"\\\\server\\share x\\\\\""},
        {L"caf\u00e9", L"caf\u00e9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_argument(c.arg), c.quoted) << narrow(c.arg);
        // The first word of a line is read by other rules; put the case second.
        const auto back = split(L"prog " + quote_argument(c.arg));
        // Quoting that left a space or tab bare, or left an empty argument unquoted, would change
        // the count from two.
        ASSERT_EQ(back.size(), 2u) << narrow(c.arg);
        EXPECT_EQ(back[1], c.arg) << narrow(c.arg);
    }
    EXPECT_EQ(join_arguments({L"explorer", L"C:\\a b"}), L"explorer \"C:\\a b\"");
}

TEST(FolderOpenerWindows, StartsTheProgramWithTheFolderAsOneArgument) {
    const std::wstring dir = test::fresh_temp_dir(L"qelvory-open");
    const std::wstring out = dir + L"\\args.txt";
    // The peer's record role writes only the arguments after the record file name, so the folder
    // the opener appends is the only argument recorded.
    WindowsFolderOpener opener(test::peer_path(), {L"record", out});
    // A trailing backslash, a space and a non-ASCII letter together exercise backslash doubling
    // before the closing quote and the UTF-8 conversion of the recorded text.
    const fs::path folder = L"C:\\Users\\ann\\My Pictures\\Qelvory caf\u00e9\\";
    // A default-constructed opener names explorer as its program, and a folder with a space
    // arrives as one quoted word.
    EXPECT_EQ(WindowsFolderOpener().command_line(L"C:\\a b"), L"explorer \"C:\\a b\"");
    ASSERT_TRUE(opener.open_folder(folder));
    const auto lines = test::wait_for_lines(out);
    // The recorded lines are the working directory, the whole command line and then the arguments,
    // so one argument gives three lines.
    ASSERT_EQ(lines.size(), test::RECORD_FIRST_ARG_LINE + 1) << "exactly one argument";
    EXPECT_EQ(lines[1], narrow(opener.command_line(folder)));
    EXPECT_EQ(lines[2], narrow(folder.wstring()));
}

TEST(FolderOpenerWindows, AProgramThatCannotStartGivesTheSystemsText) {
    WindowsFolderOpener opener(L"C:\\nowhere\\no-such-explorer.exe");
    auto r = opener.open_folder(L"C:\\");
    ASSERT_FALSE(r);
    // Error 2 is file not found and error 3 is path not found; either can be reported for a
    // program in a folder that does not exist.
    EXPECT_TRUE(r.error().ends_with("(os error 2)") || r.error().ends_with("(os error 3)")) << r.error();
}

TEST(FolderOpenerWindows, ExplorerIsFoundWhereTheCommandLineLooks) {
    wchar_t found[MAX_PATH];
    // A zero return means explorer.exe is not on the search path, where a bare explorer program
    // name has to be found.
    EXPECT_GT(SearchPathW(nullptr, L"explorer", L".exe", MAX_PATH, found, nullptr), 0u);
}

TEST(KnownFoldersWindows, PicturesAndRoamingDataAreTheShellsFolders) {
    WindowsKnownFolders folders;
    struct Case {
        std::optional<fs::path> got;
        int csidl;
    };
    const Case cases[] = {{folders.pictures(), CSIDL_MYPICTURES}, {folders.roaming_data(), CSIDL_APPDATA}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.got.has_value());
        EXPECT_TRUE(c.got->is_absolute()) << c.got->string();
        wchar_t legacy[MAX_PATH];
        // The legacy CSIDL lookup must give the same path string, so the newer lookup agrees with
        // it character for character.
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, legacy), S_OK);
        EXPECT_EQ(c.got->wstring(), legacy);
    }
}

}  // namespace
}  // namespace qelvory::win
