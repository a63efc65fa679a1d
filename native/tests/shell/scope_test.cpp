/*
 * Tests FileScope over real temporary folders. A scope is built from the shipped file-system group
 * scope and a map from base-folder names to folders; it resolves a path through ".." and links,
 * matches it without regard to letter case, and answers with the file that will be read or with
 * "forbidden path: " plus the path as given. Further tests cover picked folders, the two star
 * forms, a missing base folder, wildcard_match and the URL opener scope.
 */
#include "shell/scope.h"

#include <gtest/gtest.h>

#include "config/builtin_config.h"
#include "config/permissions.h"
#include "core/path_text.h"
#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

// Built once from the embedded pages and shared by every test.
const BuiltinAppConfig& config() {
    static const BuiltinAppConfig c = make_builtin_app_config(EmbeddedPages::builtin());
    return c;
}

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // Parent folders first, then one byte, so the file exists and is not empty.
    std::ofstream(p) << "x";
}

// The shipped file-read scope over real folders: the base folders, a folder outside them, links.
class FileScopeTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Canonical, so the root itself holds no link and resolved answers compare equal to paths
    // built from it.
    fs::path root = fs::canonical(tmp.path());
    fs::path data = root / "data" / "com.qelvory.app";
    fs::path pictures = root / "Pictures";
    fs::path outside = root / "outside";
    // Both data names point at one folder, and the log folder lies inside it.
    BaseFolders bases = {
        {"$APPCONFIG", root / "config" / "com.qelvory.app"},
        {"$APPDATA", data},
        {"$APPLOCALDATA", data},
        {"$APPCACHE", root / "cache" / "com.qelvory.app"},
        {"$APPLOG", data / "logs"},
        {"$PICTURE", pictures},
        {"$TEMP", root / "tmp"},
    };

    FileScopeTest() {
        touch(pictures / "Qelvory" / "2026-12" / "snap.png");
        touch(outside / "secret.txt");
        touch(outside / "sub" / "deeper.png");
        touch(data / "EBWebView" / "Local Storage" / "leveldb" / "000003.log");
        touch(root / "data" / "Qelvory" / "snaps" / "2026-12" / "fallback.png");
        // The links are made in turn, and && stops at the first that fails; links then stays false
        // and every case that needs one is skipped.
        links = test::make_symlink(outside / "secret.txt", pictures / "link-out.png") &&
                test::make_symlink(outside, pictures / "dir-out") &&
                test::make_symlink(data / "EBWebView", pictures / "webview") &&
                test::make_symlink(pictures / "Qelvory" / "2026-12" / "snap.png", outside / "link-in.png") &&
                test::make_symlink(outside / "none", pictures / "dangling");
    }
    bool links = false;

    // A fresh scope on each call; at() throws if the shipped table lacks the group.
    FileScope scope() const { return FileScope(config().permissions.group_scopes.at(std::string(GROUP_FS)), bases); }
};

TEST_F(FileScopeTest, PathsAreMatchedAsTheFileTheyReach) {
    const FileScope s = scope();
    struct Case {
        std::string path;
        bool allowed;
        const char* why;
        bool through_link = false;
    };
    const std::string p = pictures.string(), o = outside.string(), d = data.string(), r = root.string();
    // Most cases are denials, each for one way out of the allowed folders; the webview entries
    // show that a deny beats an allow on the same folder.
    const Case cases[] = {
        {p, true, "the Pictures folder itself"},
        {p + "/Qelvory/2026-12/snap.png", true, "a capture in the default save folder"},
        {p + "/QELVORY/2026-12/Snap.PNG", true, "letter case does not count"},
        {r + "/PICTURES/Qelvory/2026-12/snap.png", true, "not even in the base folder's name"},
        {p + "/not/yet/there.png", true, "a file that does not exist yet, inside"},
        {r + "/tmp/a/b/c.png", true, "everything below the temporary folder"},
        {d + "/settings.json", true, "the data folder's entries"},
        {o + "/link-in.png", true, "a link from outside to a capture reaches the capture", true},
        {o + "/secret.txt", false, "a folder outside the scope"},
        {r + "/data/Qelvory/snaps/2026-12/fallback.png", false, "the fallback save folder"},
        {p + "/../outside/secret.txt", false, "\"..\" out of the Pictures folder"},
        {p + "/Qelvory/../../outside/secret.txt", false, "\"..\" deeper in"},
        {p + "/nothing/../../outside/secret.txt", false, "\"..\" through a folder that does not exist"},
        {p + "/nothing/../dir-out/secret.txt", false, "\"..\" past a missing folder, onto a link out"},
        {p + "/Qelvory/2026-12/snap.png/../../../dir-out/secret.txt", false, "\"..\" past a file, onto a link out", true},
        {p + "/dangling/x.png", false, "a link that leads nowhere, with names after it", true},
        {p + "/link-out.png", false, "a link inside that names a file outside", true},
        {p + "/dir-out/secret.txt", false, "a linked folder that leads outside", true},
        {p + "/dir-out/sub/deeper.png", false, "and anything below it", true},
        {d + "/EBWebView/Local Storage/leveldb/000003.log", false, "the webview's own data: deny wins"},
        {d + "/ebwebview/Local Storage/leveldb/000003.log", false, "the deny ignores letter case too"},
        {p + "/webview/Local Storage/leveldb/000003.log", false, "a link into the webview's data", true},
        {r + "/Picturesque/x.png", false, "a folder that only starts with the base folder's name"},
        {"Pictures/Qelvory/2026-12/snap.png", false, "a relative path"},
        {"", false, "no path"},
        {"/etc/passwd", false, "a system file"},
        {"C:\\Windows\\win.ini", false, "a Windows system file (a relative name on POSIX)"},
    };
    for (const Case& c : cases) {
        if (c.through_link && !links) continue;
        const auto got = s.check(c.path);
        EXPECT_EQ(bool(got), c.allowed) << c.why << ": " << c.path;
        // The message is checked only when the case expects a denial and got one, so a wrong
        // answer is reported once, by the line above.
        if (!c.allowed && !got) {
            EXPECT_EQ(got.error(), "forbidden path: " + c.path) << c.why;
        }
    }
    // The answer is the file that will be read.
    if (links) {
        // value_or("") turns a denial into empty text, so the comparison fails instead of
        // throwing.
        EXPECT_EQ(s.check(o + "/link-in.png").value_or(""), pictures / "Qelvory" / "2026-12" / "snap.png");
    }
}

#ifdef _WIN32
// Windows spellings of one file: separators, the long-path prefix, the drive letter's case; and
// names that only look inside (another drive, no drive, a drive-relative name, a share).
TEST_F(FileScopeTest, WindowsPathFormsAreMatchedAsTheFileTheyName) {
    const FileScope s = scope();
    // lexically_normal gives Windows separators, so p has the form drive, colon, backslash, as the
    // assertion checks.
    const std::string p = path_to_text(pictures.lexically_normal());  // C:\...\Pictures
    ASSERT_EQ(p.substr(1, 2), ":\\");
    const std::string no_drive = p.substr(2), snap = "\\Qelvory\\2026-12\\snap.png";
    // A drive other than p's: E when p is on D, otherwise D.
    const std::string other_drive = std::string(p[0] == 'D' || p[0] == 'd' ? "E:" : "D:");
    struct Case {
        std::string path;
        bool allowed;
        const char* why;
    };
    const Case cases[] = {
        {p + snap, true, "backslashes"},
        {p + "/Qelvory\\2026-12/snap.png", true, "both separators at once"},
        {"\\\\?\\" + p + snap, true, "the long-path prefix names the same file"},
        {std::string(1, char(p[0] ^ 0x20)) + ":" + no_drive + snap, true, "the drive letter's case does not count"},
        {p + "\\..\\outside\\secret.txt", false, "\"..\" with backslashes"},
        {other_drive + no_drive + snap, false, "the same folders on another drive"},
        {no_drive + snap, false, "no drive: it depends on the current drive"},
        {p.substr(0, 2) + "Qelvory\\2026-12\\snap.png", false, "a drive-relative name"},
        {"\\\\host\\share" + no_drive + snap, false, "a share"},
    };
    for (const Case& c : cases) {
        const auto got = s.check(c.path);
        EXPECT_EQ(bool(got), c.allowed) << c.why << ": " << c.path;
        if (!c.allowed && !got) {
            EXPECT_EQ(got.error(), "forbidden path: " + c.path) << c.why;
        }
    }
}
#endif

TEST_F(FileScopeTest, APickedFolderAddsItselfAndItsDirectEntriesOnly) {
    FileScope s = scope();
    EXPECT_FALSE(s.check(outside.string() + "/secret.txt"));
    s.allow_picked_folder(outside.string());
    EXPECT_TRUE(s.check(outside.string()));
    EXPECT_TRUE(s.check(outside.string() + "/secret.txt"));
    // The added folder also matches without regard to letter case.
    EXPECT_TRUE(s.check(root.string() + "/OUTSIDE/secret.txt"));
    // A capture there lies in a month folder, one level below what was added.
    EXPECT_FALSE(s.check(outside.string() + "/sub/deeper.png"));
    // Another scope of the same table starts from the table alone.
    EXPECT_FALSE(scope().check(outside.string() + "/secret.txt"));
}

TEST_F(FileScopeTest, APickedFolderNameIsTakenLiterally) {
    FileScope s = scope();
    touch(root / "sTxr" / "file.png");
    // As a pattern, s*r would match sTxr; taken as a name, it matches only a folder called s*r.
    s.allow_picked_folder((root / "s*r").string());
    EXPECT_FALSE(s.check((root / "sTxr" / "file.png").string()));
}

TEST_F(FileScopeTest, OneStarStaysInItsComponentTwoStarsCrossThem) {
    ServiceScope table;
    // The first slot of each entry holds a path pattern; the URL test's deny entry fills the
    // second slot with a URL pattern instead.
    table.allow = {{std::string("$PICTURE/*.png"), std::nullopt}, {std::string("$TEMP/**/keep"), std::nullopt}};
    const FileScope s(table, bases);
    const std::string p = pictures.string(), t = (root / "tmp").string();
    EXPECT_TRUE(s.check(p + "/a.png"));
    // The star may match nothing, and a leading dot gets no special treatment.
    EXPECT_TRUE(s.check(p + "/.png"));
    EXPECT_FALSE(s.check(p + "/sub/a.png"));
    EXPECT_FALSE(s.check(p + "/a.gif"));
    EXPECT_TRUE(s.check(t + "/keep"));
    EXPECT_TRUE(s.check(t + "/a/b/c/keep"));
    // Two stars may span several folders or none, but "keep" must still be the last name.
    EXPECT_FALSE(s.check(t + "/a/keep/more"));
}

TEST_F(FileScopeTest, ABaseFolderThisSystemLacksAdmitsNothing) {
    // The Pictures folder still exists on disk; only its name is gone, so patterns that use it
    // match nothing.
    bases.erase("$PICTURE");
    EXPECT_FALSE(scope().check(pictures.string() + "/Qelvory/2026-12/snap.png"));
}

TEST(Wildcards, StarStandsForAnyText) {
    // Pattern first, text second; the whole text must match, so a longer text fails.
    EXPECT_TRUE(wildcard_match("main", "main"));
    EXPECT_FALSE(wildcard_match("main", "mainx"));
    EXPECT_TRUE(wildcard_match("*", ""));
    EXPECT_TRUE(wildcard_match("ed*", "editor"));
    EXPECT_TRUE(wildcard_match("*o*r", "overlay-editor"));
    // The final r must end the text, and "overlay" ends in y.
    EXPECT_FALSE(wildcard_match("*o*r", "overlay"));
    // A star also spans slashes, '?' and '#'.
    EXPECT_TRUE(wildcard_match("https://*", "https://i.example/a/b?c#d"));
}

TEST(Wildcards, TheUrlOpenScopeAdmitsWebMailAndTelephoneOnly) {
    const ServiceScope& opener = config().permissions.group_scopes.at(std::string(GROUP_OPENER));
    for (const char* url : {"https://i.example/abc", "http://x.example", "mailto:a@b.c", "tel:+441234"})
        EXPECT_TRUE(url_in_scope(opener, url)) << url;
    // "https:/x", with one slash after the scheme, and the empty URL are both refused.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.example", "https:/x", "smb://h/s", ""})
        EXPECT_FALSE(url_in_scope(opener, url)) << url;
    ServiceScope denied = opener;
    denied.deny = {{std::nullopt, std::string("https://bad.example/*")}};
    // A deny entry wins over the opener's allow for the same URL and leaves other hosts allowed.
    EXPECT_FALSE(url_in_scope(denied, "https://bad.example/x"));
    EXPECT_TRUE(url_in_scope(denied, "https://good.example/x"));
}

}  // namespace
}  // namespace qelvory
