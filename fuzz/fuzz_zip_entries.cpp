// Update archives: small ZIPs made here from the input's entry names, sometimes damaged, are
// extracted into a folder nine levels deep in a private sandbox. Every entry is refused or lands
// strictly inside the folder, and nothing but plain files and folders is made.
//
// The names are built so that even a broken check cannot reach past the sandbox: at most eight
// ".." steps (one a piece, or a raw name of 24 bytes), and absolute names only ever point eight
// levels deep into the sandbox.
#include <fuzzer/FuzzedDataProvider.h>

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "update/package.h"

namespace {

namespace fs = std::filesystem;
using namespace qelvory;

constexpr char NUL_MARK = '\x01';  // becomes a NUL byte in the archive's name fields
constexpr int MAX_ENTRIES = 6;
constexpr int MAX_PIECES = 6;
constexpr size_t MAX_RAW_NAME = 24;  // at most eight "../"

const fs::path& sandbox() {
    static const fs::path dir = fuzz::process_temp_dir() / "zip";
    return dir;
}

const fs::path& target() {
    static const fs::path dir = sandbox() / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "8" / "target";
    return dir;
}

// Where an absolute name points: as deep in the sandbox as the folder is, outside it.
const std::string& absolute_base() {
    static const std::string dir = (sandbox() / "abs" / "2" / "3" / "4" / "5" / "6" / "7" / "8" / "9").string();
    return dir;
}

std::string piece(FuzzedDataProvider& in) {
    static const std::array<std::string, 22> pieces = {
        "a", "b", "setup.exe", "..", ".", "", "...", ".. ", "C:", "c:x", "\\", "/", "a\\..", "..\\",
        std::string(1, NUL_MARK), "x" + std::string(1, NUL_MARK), "~", "a:b", "con", "\xc3\xa9", "%2e%2e", "*"};
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: {  // one name of any bytes: at most one ".." step
            std::string any = in.ConsumeRandomLengthString(6);
            for (char& c : any)
                if (c == '/' || c == '\\') c = '_';
            return any;
        }
        case 1: return absolute_base();
        default: return in.PickValueInArray(pieces);
    }
}

std::string entry_name(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 5) == 0) {
        std::string raw = in.ConsumeRandomLengthString(MAX_RAW_NAME);
        if (!raw.empty() && (raw[0] == '/' || raw[0] == '\\')) raw = absolute_base() + raw;
        return raw;
    }
    std::string name;
    const int count = in.ConsumeIntegralInRange(1, MAX_PIECES);
    for (int i = 0; i < count; ++i) {
        if (i) name += in.PickValueInArray({"/", "/", "\\", "//"});
        name += piece(in);
    }
    return name;
}

// libzip writes an in-memory archive; the names keep their bytes, NUL marks aside.
std::vector<uint8_t> build_zip(const std::vector<std::string>& names, const std::vector<bool>& folders) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
    FUZZ_CHECK(src);
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &error);
    FUZZ_CHECK(z);
    static const char content[] = "qelvory";
    for (size_t i = 0; i < names.size(); ++i) {
        zip_int64_t index;
        if (folders[i]) {
            index = zip_dir_add(z, names[i].c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* data = zip_source_buffer(z, content, sizeof content - 1, 0);
            index = zip_file_add(z, names[i].c_str(), data, ZIP_FL_ENC_RAW);
            if (index < 0) zip_source_free(data);
        }
        if (index >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    std::vector<uint8_t> out;
    if (zip_close(z) != 0) {
        zip_discard(z);
    } else if (zip_source_open(src) == 0) {
        uint8_t buf[4096];
        for (zip_int64_t n; (n = zip_source_read(src, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
        zip_source_close(src);
    }
    zip_source_free(src);
    zip_error_fini(&error);

    // The NUL marks in the name fields (local header and central directory) become NUL bytes.
    for (const std::string& name : names) {
        if (name.find(NUL_MARK) == std::string::npos) continue;
        std::string with_nul = name;
        for (char& c : with_nul)
            if (c == NUL_MARK) c = '\0';
        for (auto it = out.begin(); (it = std::search(it, out.end(), name.begin(), name.end())) != out.end();)
            it = std::copy(with_nul.begin(), with_nul.end(), it);
    }
    return out;
}

// What a damaged or lying archive looks like: bytes changed anywhere, or an entry's size in the
// central directory that is not the size of its data.
void damage(FuzzedDataProvider& in, std::vector<uint8_t>& zip) {
    if (zip.empty()) return;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            const int count = in.ConsumeIntegralInRange(1, 4);
            for (int i = 0; i < count; ++i) zip[in.ConsumeIntegralInRange<size_t>(0, zip.size() - 1)] = in.ConsumeIntegral<uint8_t>();
            break;
        }
        case 1: {
            static constexpr uint8_t CENTRAL[] = {'P', 'K', 1, 2};
            constexpr size_t UNCOMPRESSED_SIZE_AT = 24;
            const uint32_t size = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 0xffffffffu - in.ConsumeIntegral<uint8_t>();
            for (auto it = zip.begin(); (it = std::search(it, zip.end(), std::begin(CENTRAL), std::end(CENTRAL))) != zip.end(); ++it)
                if (size_t(zip.end() - it) >= UNCOMPRESSED_SIZE_AT + 4)
                    for (int b = 0; b < 4; ++b) it[UNCOMPRESSED_SIZE_AT + b] = uint8_t(size >> (8 * b));
            break;
        }
        default: break;  // as libzip wrote it
    }
}

bool is_inside(const fs::path& p, const fs::path& folder) {
    const fs::path rel = p.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Everything in the sandbox: the folder's own chain, or plain files and folders inside the folder.
void check_sandbox() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(sandbox(), fs::directory_options::none, ec), end; it != end;
         it.increment(ec)) {
        FUZZ_CHECK(!ec);
        const fs::path& p = it->path();
        if (is_inside(target(), p) || p == target()) continue;  // the chain down to the folder
        FUZZ_CHECK(is_inside(p, target()));
        const fs::file_status st = it->symlink_status();
        FUZZ_CHECK(fs::is_regular_file(st) || fs::is_directory(st));
    }
    FUZZ_CHECK(!ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::error_code ec;
    fs::remove_all(sandbox(), ec);
    fs::create_directories(target());

    std::vector<std::string> names;
    std::vector<bool> folders;
    const int count = in.ConsumeIntegralInRange(1, MAX_ENTRIES);
    for (int i = 0; i < count; ++i) {
        names.push_back(entry_name(in));
        folders.push_back(in.ConsumeIntegralInRange(0, 3) == 0);
    }
    std::vector<uint8_t> archive = build_zip(names, folders);
    damage(in, archive);

    const Status extracted = extract_zip(archive, target());
    check_sandbox();
    // A refused name refuses the whole archive before anything is written.
    if (!extracted && extracted.error().starts_with("the archive holds an entry outside its folder"))
        FUZZ_CHECK(fs::is_empty(target()));
    return 0;
}
