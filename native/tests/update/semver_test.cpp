// The pure parts of the updater: version order, placeholders, command lines and their escaping.
#include <gtest/gtest.h>

#include "update/package.h"
#include "update/semver.h"
#include "update/updater.h"
#include "update/url.h"

namespace qelvory {
namespace {

SemVer v(const char* text) {
    auto r = parse_semver(text);
    EXPECT_TRUE(r) << text << ": " << r.error();
    return r.value_or(SemVer{});
}

TEST(UpdateVersionOrder, NewerThanTheRunningVersion) {
    const SemVer current = v("0.2.0");
    for (const char* newer : {"0.2.1", "0.3.0-beta", "0.2.0+1", "1.0.0", "0.10.0"})
        EXPECT_GT(compare_semver(v(newer), current), 0) << newer;
    for (const char* not_newer : {"0.2.0", "0.2.0-rc.1", "0.1.9", "0.0.99"})
        EXPECT_LE(compare_semver(v(not_newer), current), 0) << not_newer;
}

TEST(UpdateVersionOrder, PreReleaseAndBuildIdentifiers) {
    // SemVer's own example chain, ascending.
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+a"};
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        EXPECT_LT(compare_semver(v(chain[i]), v(chain[i + 1])), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(compare_semver(v("1.2.3-x.7+b.5"), v("1.2.3-x.7+b.5")), 0);
    EXPECT_EQ(semver_text(v("1.2.3-x.7+b.5")), "1.2.3-x.7+b.5");
}

TEST(UpdateVersionOrder, RejectsWhatIsNotASemanticVersion) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "V1.2.3", "1.2.x",
                            "1.2.3-a..b", "99999999999999999999.0.0"}) {
        auto r = parse_semver(bad);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

TEST(UpdateVersionOrder, AReasonNamesTheWholeCharacter) {
    // The reason reaches the page as text: a character outside ASCII is never cut in two.
    const std::pair<std::string_view, const char*> cases[] = {
        {"1.0.0-\xc3\xa9", "unexpected character '\xc3\xa9' while parsing pre-release identifier"},
        {"\xe2\x82\xac.0.0", "unexpected character '\xe2\x82\xac' while parsing major version number"},
        {"1.0.0+b.\xf0\x9f\x93\xb7", "unexpected character '\xf0\x9f\x93\xb7' while parsing build metadata"},
        {"1.\xff.0", "unexpected character '\xef\xbf\xbd' while parsing minor version number"},
        {"1.0.0-a\xc3", "unexpected character '\xef\xbf\xbd' while parsing pre-release identifier"},
        // A control character is written out, so the reason stays on one line.
        {"1.0.0-a\nb", "unexpected character '\\n' while parsing pre-release identifier"},
        {"1.0.0+\x1b[2J", "unexpected character '\\u{1b}' while parsing build metadata"},
        {std::string_view("1.\0.0", 5), "unexpected character '\\0' while parsing minor version number"},
    };
    for (const auto& [text, reason] : cases) EXPECT_EQ(parse_semver(text).error(), reason) << text;
}

TEST(UpdatePlaceholders, ReplacedInOrderWithTheVersionEncoded) {
    UpdaterSettings s;
    s.version = "0.2.0+b\x01\xc3\xa9";
    s.target = "linux";
    s.arch = "x86_64";
    EXPECT_EQ(encode_version(s.version), "0.2.0%2Bb%01%C3%A9");
    EXPECT_EQ(substitute_placeholders("https://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}/{{target}}", s),
              "https://h/linux/x86_64/0.2.0%2Bb%01%C3%A9/unknown/linux");
    EXPECT_EQ(substitute_placeholders("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D", s),
              "https://h/linux-x86_64?v=0.2.0%2Bb%01%C3%A9");
    EXPECT_EQ(substitute_placeholders("https://h/dl/latest.json", s), "https://h/dl/latest.json");
    EXPECT_EQ(platform_keys(s), std::vector<std::string>{"linux-x86_64"});
}

TEST(UpdateUrls, AbsoluteUrlsInTheirNormalisedForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://127.0.0.1:47613/dl/latest.json", "https://127.0.0.1:47613/dl/latest.json"},
        {"https://updates.qelvory.app/dl/latest.json?x=1", "https://updates.qelvory.app/dl/latest.json?x=1"},
        {"HTTPS://updates.qelvory.app", "https://updates.qelvory.app/"},
        {"http://h.example/a/../b", "http://h.example/b"},
    };
    for (const auto& [text, normalised] : cases) {
        auto r = parse_url(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(*r, normalised) << text;
    }
    for (const char* bad : {"", "dl/latest.json", "not a url", "https://"}) {
        auto r = parse_url(bad);
        ASSERT_FALSE(r) << bad << " gave " << *r;
        EXPECT_FALSE(r.error().empty()) << bad;
    }
}

TEST(UpdateCommandLines, MsiArgumentEscaping) {
    EXPECT_EQ(msi_escape_arg(""), "\"\"\"\"");
    EXPECT_EQ(msi_escape_arg("plain"), "plain");
    EXPECT_EQ(msi_escape_arg("a b"), "\"\"a b\"\"");
    EXPECT_EQ(msi_escape_arg("--x=a b"), "--x=\"\"a b\"\"");
    EXPECT_EQ(msi_escape_arg("say \"hi\""), "\"\"say \"\"\"\"hi\"\"\"\"\"\"");
    EXPECT_EQ(msi_escape_arg("-k=\"v\""), "-k=\"\"\"\"\"\"v\"\"\"\"\"\"");
    EXPECT_EQ(msi_escape_arg("x=a b"), "\"\"x=a b\"\"");  // only a leading "-" splits at "="
    EXPECT_EQ(msi_escape_arg("bad\xff byte"), "\"\"bad\xef\xbf\xbd byte\"\"");
}

TEST(UpdateCommandLines, DefaultsWithoutProgramArguments) {
    const auto nsis = nsis_command("C:\\T\\Qelvory-0.3.0-installer.exe", InstallMode::Passive, {}, {});
    EXPECT_EQ(nsis.file, "C:\\T\\Qelvory-0.3.0-installer.exe");
    EXPECT_EQ(join_parameters(nsis.parameters), "/P /UPDATE /R /ARGS");
    const auto msi = msi_command("C:\\T\\Qelvory-0.3.0-installer.msi", InstallMode::Passive, {}, {}, "C:\\Windows");
    EXPECT_EQ(msi.file, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(join_parameters(msi.parameters),
              "/i \"C:\\T\\Qelvory-0.3.0-installer.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(msi_command("p.msi", InstallMode::Passive, {}, {}, std::nullopt).file, "msiexec.exe");
}

TEST(UpdateCommandLines, ModesAndArguments) {
    const std::vector<std::string> args = {"--x=a b", "c"};
    EXPECT_EQ(join_parameters(nsis_command("i.exe", InstallMode::BasicUi, args, {"/D"}).parameters),
              "/UPDATE /ARGS --x=a b c /D");
    EXPECT_EQ(join_parameters(nsis_command("i.exe", InstallMode::Quiet, args, {}).parameters),
              "/S /UPDATE /R /ARGS --x=a b c");
    EXPECT_EQ(join_parameters(msi_command("i.msi", InstallMode::Quiet, args, {"REBOOT=R"}, std::nullopt).parameters),
              "/i \"i.msi\" /quiet /promptrestart REBOOT=R AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--x=\"\"a b\"\" c\"");
    EXPECT_EQ(msi_command("i.msi", InstallMode::BasicUi, {}, {}, std::nullopt).parameters[2], "/qb+");
}

TEST(UpdatePackages, KindByFirstBytes) {
    auto kind = [](std::string bytes) {
        return package_kind(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    };
    EXPECT_EQ(kind(std::string("PK\x03\x04", 4)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK\x05\x06", 4)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK\x07\x08", 4)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK00PK\x03\x04", 8)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK\x01\x02", 4)), PackageKind::Invalid);
    EXPECT_EQ(kind("MZ"), PackageKind::Nsis);
    EXPECT_EQ(kind(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), PackageKind::Msi);
    EXPECT_EQ(kind(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7)), PackageKind::Invalid);
    EXPECT_EQ(kind("M"), PackageKind::Invalid);
    EXPECT_EQ(kind(""), PackageKind::Invalid);
    EXPECT_EQ(installer_file_name("Qelvory", "0.3.0", PackageKind::Nsis), "Qelvory-0.3.0-installer.exe");
    EXPECT_EQ(installer_file_name("Qelvory", "0.3.0", PackageKind::Msi), "Qelvory-0.3.0-installer.msi");
}

}  // namespace
}  // namespace qelvory
