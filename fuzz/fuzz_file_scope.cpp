// The file-read scope over a small real tree with links into and out of the allowed folders:
// a path it admits is the file the system would reach, lies inside an allowed folder, outside the
// webview's own data, and is read without passing through a link.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/builtin_config.h"
#include "config/embedded_pages.h"
#include "config/permissions.h"
#include "fuzz_support.h"
#include "shell/scope.h"

namespace {

namespace fs = std::filesystem;
using namespace qelvory;

struct Tree {
    fs::path root;
    BaseFolders bases;
    std::vector<fs::path> allowed;  // the base folders, resolved
    fs::path webview;               // denied, with everything below it
};

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

const Tree& tree() {
    static const Tree t = [] {
        Tree t;
        t.root = fs::weakly_canonical(fuzz::process_temp_dir()) / "scope";
        const fs::path& r = t.root;
        touch(r / "pics" / "Qelvory" / "snap.png");
        touch(r / "pics" / "file.txt");
        touch(r / "Pics" / "other.png");  // another folder on a system where letter case counts
        touch(r / "local" / "EBWebView" / "Local" / "x.log");
        touch(r / "local" / "ebwebview-not" / "x.log");
        touch(r / "outside" / "secret.txt");
        touch(r / "outside" / "sub" / "deep.png");
        fs::create_directories(r / "tmp");
        fs::create_directory_symlink("../outside", r / "pics" / "link-out");
        fs::create_symlink("../outside/secret.txt", r / "pics" / "link-file");
        fs::create_directory_symlink("Qelvory", r / "pics" / "link-in");
        fs::create_symlink("../outside/none", r / "pics" / "dangling");
        fs::create_directory_symlink("../local/EBWebView", r / "pics" / "link-deny");
        fs::create_directory_symlink("../pics", r / "outside" / "link-back");
        fs::create_directory_symlink("../outside", r / "tmp" / "up");
        t.bases = {
            {std::string(BASE_APPCONFIG), r / "config"}, {std::string(BASE_APPDATA), r / "local"},
            {std::string(BASE_APPLOCALDATA), r / "local"}, {std::string(BASE_APPCACHE), r / "cache"},
            {std::string(BASE_APPLOG), r / "local" / "logs"}, {std::string(BASE_PICTURE), r / "pics"},
            {std::string(BASE_TEMP), r / "tmp"},
        };
        for (const auto& [name, folder] : t.bases) t.allowed.push_back(fs::weakly_canonical(folder));
        t.webview = r / "local" / std::string(WEBVIEW_DATA_FOLDER);
        return t;
    }();
    return t;
}

const ServiceScope& file_read_scope() {
    static const BuiltinAppConfig config = make_builtin_app_config(EmbeddedPages::builtin());
    return config.permissions.group_scopes.at(std::string(GROUP_FS));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The names along a path in lower case: letter case does not count in the scope, on any system.
std::vector<std::string> names(const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& part : p.relative_path())
        if (!part.empty() && part != ".") out.push_back(lower(part.string()));
    return out;
}

// `p` is `folder` or below it, `depth` levels at most (any depth when negative).
bool within(const fs::path& p, const fs::path& folder, int depth = -1) {
    const auto a = names(p), b = names(folder);
    if (a.size() < b.size() || !std::equal(b.begin(), b.end(), a.begin())) return false;
    return depth < 0 || a.size() - b.size() <= size_t(depth);
}

std::string component(FuzzedDataProvider& in) {
    static const std::array<const char*, 28> parts = {
        "pics",      "local",     "outside",  "tmp",        "Qelvory",    "snap.png", "file.txt",
        "link-out",  "link-file", "link-in",  "dangling",   "link-deny",  "EBWebView", "ebwebview",
        "Local",     "x.log",     "secret.txt", "sub",      "deep.png",   "link-back", "none",
        "..",        ".",         "",         "PICS",       "up",         "*",        "ebwebview-not"};
    if (in.ConsumeIntegralInRange(0, 9) == 0) return in.ConsumeRandomLengthString(8);
    return in.PickValueInArray(parts);
}

std::string path_text(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 9) == 0) return in.ConsumeRandomLengthString(64);
    std::string p = tree().root.string();
    const int count = in.ConsumeIntegralInRange(0, 7);
    for (int i = 0; i < count; ++i) p += "/" + component(in);
    return p;
}

void check_admitted(const std::string& given, const fs::path& resolved, const std::optional<fs::path>& picked) {
    const Tree& t = tree();
    const auto check = [&](bool ok, const char* rule) {
        if (!ok) std::fprintf(stderr, "%s: %s admitted as %s\n", rule, given.c_str(), resolved.c_str());
        FUZZ_CHECK(ok);
    };
    check(resolved.is_absolute(), "normalised");
    for (const fs::path& part : resolved.relative_path()) check(part != "." && part != "..", "normalised");
    // The file the system reaches from the given path is the one that was checked.
    std::error_code ec;
    const fs::path real = fs::canonical(given, ec);
    if (!ec) check(resolved == real, "the file the path reaches");
    // Read without following a link on the way: no folder of the answer is a link.
    fs::path prefix = resolved.root_path();
    const fs::path relative = resolved.relative_path();
    for (auto it = relative.begin(), end = relative.end(); it != end;) {
        prefix /= *it;
        if (++it == end) break;
        struct stat st{};
        if (::lstat(prefix.c_str(), &st) == 0) check(!S_ISLNK(st.st_mode), "no link on the way");
    }
    // Inside an allowed folder (or the picked one and its direct entries), and not the webview's data.
    check(!within(resolved, t.webview), "outside the webview's data");
    const bool in_base = std::any_of(t.allowed.begin(), t.allowed.end(), [&](const fs::path& b) { return within(resolved, b); });
    const bool in_picked = picked && within(resolved, *picked, 1);
    check(in_base || in_picked, "inside an allowed folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Tree& t = tree();
    // The table's scope is built once; a scope with a picked folder is built afresh each time.
    static const FileScope table_scope(file_read_scope(), t.bases);
    std::optional<FileScope> with_pick;
    std::optional<fs::path> picked;
    if (in.ConsumeBool()) {
        // Folders as the picker names them: plain, through a link, with a trailing or inner step.
        const std::array<std::string, 5> folders = {
            (t.root / "outside").string(), (t.root / "outside" / "sub").string(), (t.root / "pics" / "link-out").string(),
            (t.root / "outside" / "sub").string() + "/", (t.root / "outside" / "sub" / ".." / ".").string()};
        const std::string& folder = folders[in.ConsumeIntegralInRange<size_t>(0, folders.size() - 1)];
        with_pick.emplace(file_read_scope(), t.bases);
        with_pick->allow_picked_folder(folder);
        picked = fs::canonical(folder);
    }
    const std::string given = path_text(in);
    const auto answer = (with_pick ? *with_pick : table_scope).check(given);
    if (!answer) {
        FUZZ_CHECK(answer.error() == "forbidden path: " + given);
        return 0;
    }
    check_admitted(given, *answer, picked);
    return 0;
}
