// Package kinds, installer command lines, and the extraction of update archives made in memory,
// the damaged ones included.
#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"
#include "update/package.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;

// A stored (uncompressed) archive of the given entries, as libzip writes it.
std::vector<uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    // An empty in-memory source receives the archive; zip_source_keep adds a reference so the
    // source outlives zip_close, and it is read back and then freed at the end.
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, nullptr);
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, nullptr);
    for (const auto& [name, content] : entries) {
        // With no free flag libzip reads the caller's bytes when zip_close writes the archive, so
        // the strings in `entries` must live until then, which they do for this whole call.
        zip_source_t* data = zip_source_buffer(z, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(z, name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // Stored entries keep each recorded size equal to the content's length, so declare_size
        // below changes exactly one fact about an entry.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // zip_close writes the finished archive into `src`; the source must then be opened again
    // before its bytes can be read.
    EXPECT_EQ(zip_close(z), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(zip_source_open(src), 0);
    uint8_t buf[4096];
    // Reads in 4096-byte chunks until zip_source_read gives 0 at the end or -1 on failure.
    for (zip_int64_t n; (n = zip_source_read(src, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    zip_source_close(src);
    zip_source_free(src);
    return out;
}

// Sets the uncompressed size that the central directory records for every entry.
void declare_size(std::vector<uint8_t>& zip, uint32_t size) {
    // The central directory file header signature; local headers start with a different one and
    // are left as they are.
    static constexpr uint8_t CENTRAL[] = {'P', 'K', 1, 2};
    // Byte offset of the 32-bit uncompressed size within a central directory header.
    constexpr size_t UNCOMPRESSED_SIZE_AT = 24;
    // Writes the size little-endian at each signature found, then searches on from the next byte;
    // 1u << 20 becomes 00 00 10 00.
    for (auto it = zip.begin(); (it = std::search(it, zip.end(), std::begin(CENTRAL), std::end(CENTRAL))) != zip.end(); ++it)
        for (int b = 0; b < 4; ++b) it[UNCOMPRESSED_SIZE_AT + b] = uint8_t(size >> (8 * b));
}

TEST(UpdatePackages, ExtractsEntriesIntoTheFolder) {
    test::TempDir tmp;
    // The third name uses a backslash, and the check below expects it to become a folder.
    const auto zip = zip_of({{"setup.exe", "MZ-installer"}, {"docs/readme.txt", "hello"}, {"a\\b.txt", "back"}});
    ASSERT_TRUE(extract_zip(zip, tmp.path()));
    EXPECT_EQ(test::read_file(tmp.path() / "setup.exe"), "MZ-installer");
    EXPECT_EQ(test::read_file(tmp.path() / "docs" / "readme.txt"), "hello");
    EXPECT_EQ(test::read_file(tmp.path() / "a" / "b.txt"), "back");  // a backslash separates folders too
}

// Appends the low `bytes` bytes of `value`, least significant first: put(out, 45, 2) gives 2d 00.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(value >> (8 * b)));
}

// One stored entry whose central directory records, in its 64-bit extra field, an uncompressed
// size of `declared` bytes.
std::vector<uint8_t> zip64_entry(const std::string& name, const std::string& content, uint64_t declared) {
    // The zlib CRC-32 of the content, which both the local and the central header carry.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));
    std::vector<uint8_t> out;
    put(out, 0x04034b50, 4);  // local header
    // Version needed 45 marks zip64; then flags, method 0 (stored), time and date.
    put(out, 45, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0x21, 2);
    // The local header holds the true 32-bit sizes, so only the central directory misstates them.
    put(out, crc, 4), put(out, content.size(), 4), put(out, content.size(), 4);
    put(out, name.size(), 2), put(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), content.begin(), content.end());
    // The central directory's offset, which the end record must give.
    const size_t central_at = out.size();
    put(out, 0x02014b50, 4);  // central directory header
    put(out, 45, 2), put(out, 45, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0x21, 2);
    // 0xffffffff in both size fields tells a reader to take the sizes from the zip64 extra field.
    put(out, crc, 4), put(out, 0xffffffff, 4), put(out, 0xffffffff, 4);
    // Extra field length 20 covers its 4-byte header plus the two 8-byte sizes written below.
    put(out, name.size(), 2), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
    // The local header sits at offset 0, the start of the archive.
    put(out, 0, 4);
    out.insert(out.end(), name.begin(), name.end());
    // Extra field 0x0001 with 16 bytes of data: the uncompressed size (the misstated one) first,
    // then the compressed size.
    put(out, 0x0001, 2), put(out, 16, 2), put(out, declared, 8), put(out, content.size(), 8);  // 64-bit sizes
    const size_t central_size = out.size() - central_at;
    put(out, 0x06054b50, 4);  // end of central directory
    // Disk numbers 0, and one entry both on this disk and in total.
    put(out, 0, 2), put(out, 0, 2), put(out, 1, 2), put(out, 1, 2);
    put(out, central_size, 4), put(out, central_at, 4), put(out, 0, 2);
    return out;
}

TEST(UpdatePackages, AnEntrySizeTheArchiveMisstatesIsRefused) {
    // The recorded size is the archive's word only: however large, it must not size a buffer
    // before the data is read, and the archive is refused when the data is not that size.
    const std::pair<std::string, std::vector<uint8_t>> cases[] = {
        {"a size above the data", [] { auto z = zip_of({{"setup.exe", "MZ-installer"}}); declare_size(z, 1u << 20); return z; }()},
        {"a size below the data", [] { auto z = zip_of({{"setup.exe", "MZ-installer"}}); declare_size(z, 3); return z; }()},
        {"a 64-bit size of 4 EiB", zip64_entry("setup.exe", "MZ-installer", uint64_t{1} << 62)},
        {"the largest 64-bit size", zip64_entry("setup.exe", "MZ-installer", ~uint64_t{0})},
    };
    // Each case gets its own folder, so a file left by one case cannot be taken for another's.
    for (const auto& [why, zip] : cases) {
        test::TempDir tmp;
        // `s` starts as a failure so it still holds a value if extract_zip throws, which
        // EXPECT_NO_THROW reports.
        Status s = fail("not run");
        EXPECT_NO_THROW(s = extract_zip(zip, tmp.path())) << why;
        ASSERT_FALSE(s) << why;
        // A refused archive leaves no partly written entry behind.
        EXPECT_FALSE(fs::exists(tmp.path() / "setup.exe")) << why;
    }
    // The same entry with its true 64-bit size extracts.
    test::TempDir tmp;
    // 12 is the length of "MZ-installer", so the declared size matches the data.
    ASSERT_TRUE(extract_zip(zip64_entry("setup.exe", "MZ-installer", 12), tmp.path()));
    EXPECT_EQ(test::read_file(tmp.path() / "setup.exe"), "MZ-installer");
}

// A value with a blank or a quote is wrapped in doubled quotes, and each quote inside becomes
// four; for "-k=\"v\"" only the part after "=" is wrapped, giving -k= then "" then """" v """"
// then "".
TEST(UpdateCommandLines, MsiArgumentEscaping) {
    EXPECT_EQ(msi_escape_arg(""), "\"\"\"\"");
    EXPECT_EQ(msi_escape_arg("plain"), "plain");
    EXPECT_EQ(msi_escape_arg("a b"), "\"\"a b\"\"");
    EXPECT_EQ(msi_escape_arg("--x=a b"), "--x=\"\"a b\"\"");
    EXPECT_EQ(msi_escape_arg("say \"hi\""), "\"\"say \"\"\"\"hi\"\"\"\"\"\"");
    EXPECT_EQ(msi_escape_arg("-k=\"v\""), "-k=\"\"\"\"\"\"v\"\"\"\"\"\"");
    EXPECT_EQ(msi_escape_arg("x=a b"), "\"\"x=a b\"\"");  // only a leading "-" splits at "="
    // The invalid byte 0xff becomes U+FFFD, encoded as ef bf bd.
    EXPECT_EQ(msi_escape_arg("bad\xff byte"), "\"\"bad\xef\xbf\xbd byte\"\"");
}

TEST(UpdateCommandLines, DefaultsWithoutProgramArguments) {
    const auto nsis = nsis_command("C:\\T\\Qelvory-0.3.0-installer.exe", InstallMode::Passive, {}, {});
    EXPECT_EQ(nsis.file, "C:\\T\\Qelvory-0.3.0-installer.exe");
    // Passive mode adds /P before /UPDATE; /R and /ARGS follow.
    EXPECT_EQ(join_parameters(nsis.parameters), "/P /UPDATE /R /ARGS");
    const auto msi = msi_command("C:\\T\\Qelvory-0.3.0-installer.msi", InstallMode::Passive, {}, {}, "C:\\Windows");
    // Given a Windows folder, msiexec is taken from its System32; with std::nullopt (below) the
    // bare name is used.
    EXPECT_EQ(msi.file, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(join_parameters(msi.parameters),
              "/i \"C:\\T\\Qelvory-0.3.0-installer.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(msi_command("p.msi", InstallMode::Passive, {}, {}, std::nullopt).file, "msiexec.exe");
}

TEST(UpdateCommandLines, ModesAndArguments) {
    const std::vector<std::string> args = {"--x=a b", "c"};
    // BasicUi gives neither /P nor /R; program arguments follow /ARGS unescaped, and the extra
    // installer arguments come last.
    EXPECT_EQ(join_parameters(nsis_command("i.exe", InstallMode::BasicUi, args, {"/D"}).parameters),
              "/UPDATE /ARGS --x=a b c /D");
    EXPECT_EQ(join_parameters(nsis_command("i.exe", InstallMode::Quiet, args, {}).parameters),
              "/S /UPDATE /R /ARGS --x=a b c");
    // For MSI the extra arguments come before AUTOLAUNCHAPP, and LAUNCHAPPARGS holds each program
    // argument MSI-escaped, joined by a blank and quoted.
    EXPECT_EQ(join_parameters(msi_command("i.msi", InstallMode::Quiet, args, {"REBOOT=R"}, std::nullopt).parameters),
              "/i \"i.msi\" /quiet /promptrestart REBOOT=R AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--x=\"\"a b\"\" c\"");
    // Index 2 is the UI switch, after "/i" and the quoted package path.
    EXPECT_EQ(msi_command("i.msi", InstallMode::BasicUi, {}, {}, std::nullopt).parameters[2], "/qb+");
}

TEST(UpdatePackages, KindByFirstBytes) {
    auto kind = [](std::string bytes) {
        return package_kind(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    };
    EXPECT_EQ(kind(std::string("PK\x03\x04", 4)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK\x05\x06", 4)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK\x07\x08", 4)), PackageKind::Zip);
    // A "PK00" prefix followed by a local header still counts as a zip.
    EXPECT_EQ(kind(std::string("PK00PK\x03\x04", 8)), PackageKind::Zip);
    // The central directory signature alone does not make a package.
    EXPECT_EQ(kind(std::string("PK\x01\x02", 4)), PackageKind::Invalid);
    EXPECT_EQ(kind("MZ"), PackageKind::Nsis);
    EXPECT_EQ(kind(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), PackageKind::Msi);
    // Seven of the eight compound-file signature bytes are not enough for Msi.
    EXPECT_EQ(kind(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7)), PackageKind::Invalid);
    EXPECT_EQ(kind("M"), PackageKind::Invalid);
    EXPECT_EQ(kind(""), PackageKind::Invalid);
    EXPECT_EQ(installer_file_name("Qelvory", "0.3.0", PackageKind::Nsis), "Qelvory-0.3.0-installer.exe");
    EXPECT_EQ(installer_file_name("Qelvory", "0.3.0", PackageKind::Msi), "Qelvory-0.3.0-installer.msi");
}

}  // namespace
}  // namespace qelvory
