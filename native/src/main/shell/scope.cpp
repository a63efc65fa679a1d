// Hand-written matcher: the scope's rules ("*" within a component, "**" across, base folders taken
// literally, letter case ignored, links resolved first) are narrower than fnmatch or a glob
// library offers in one call.
#include "shell/scope.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>

namespace qelvory {

namespace {

namespace fs = std::filesystem;
using Part = FileScope::Part;
using Pattern = FileScope::Pattern;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// The components of an absolute, normalised path, in lower case; "/" has none.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path.relative_path()) {
        const std::string text = part.string();
        if (!text.empty() && text != ".") out.push_back(lowered(text));
    }
    return out;
}

// The folder a base name stands for, as the file system reaches it, so that resolved paths match.
fs::path resolved_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(folder, ec);
    return ec ? folder.lexically_normal() : out;
}

void add_literal(Pattern& pattern, const fs::path& folder) {
    for (std::string& c : components(resolved_folder(folder))) pattern.push_back({Part::Kind::Literal, std::move(c)});
}

// "$BASE", "$BASE/*", "$BASE/**" or "$BASE/sub/path"; nothing when the base has no folder here.
std::optional<Pattern> compile(std::string_view entry, const BaseFolders& bases) {
    for (const auto& [name, folder] : bases) {
        if (!entry.starts_with(name)) continue;
        std::string_view rest = entry.substr(name.size());
        if (!rest.empty() && rest.front() != '/') continue;
        Pattern pattern;
        add_literal(pattern, folder);
        size_t start = 0;
        while (start < rest.size()) {
            size_t end = rest.find('/', start);
            if (end == std::string_view::npos) end = rest.size();
            const std::string_view c = rest.substr(start, end - start);
            if (c == "**")
                pattern.push_back({Part::Kind::AnyDepth, ""});
            else if (c.find('*') != std::string_view::npos)
                pattern.push_back({Part::Kind::Glob, lowered(c)});
            else if (!c.empty() && c != ".")
                pattern.push_back({Part::Kind::Literal, lowered(c)});
            start = end + 1;
        }
        return pattern;
    }
    return std::nullopt;
}

// The path as the file system reaches it: the folders and links that exist resolved, then the
// names that do not exist yet. Past a missing name the system stops, so a ".." there, which text
// alone would step back over (maybe onto a link), refuses the path; so does a link that leads
// nowhere with names still after it.
std::optional<fs::path> reached(const fs::path& path) {
    std::error_code ec;
    const fs::path relative = path.relative_path();
    auto it = relative.begin();
    fs::path existing = path.root_path();
    for (; it != relative.end(); ++it) {
        fs::path next = existing / *it;
        if (!fs::exists(fs::status(next, ec))) break;
        existing = std::move(next);
    }
    fs::path out = fs::canonical(existing, ec);
    if (ec) return std::nullopt;
    for (; it != relative.end(); ++it) {
        if (*it == "..") return std::nullopt;
        if (it->empty() || *it == ".") continue;
        out /= *it;
        if (std::next(it) != relative.end() && fs::is_symlink(fs::symlink_status(out, ec))) return std::nullopt;
    }
    return out;
}

bool matches(const Pattern& pattern, size_t p, const std::vector<std::string>& path, size_t i) {
    if (p == pattern.size()) return i == path.size();
    const Part& part = pattern[p];
    if (part.kind == Part::Kind::AnyDepth) {
        for (size_t j = i; j <= path.size(); ++j)
            if (matches(pattern, p + 1, path, j)) return true;
        return false;
    }
    if (i == path.size()) return false;
    const bool same = part.kind == Part::Kind::Literal ? part.text == path[i] : wildcard_match(part.text, path[i]);
    return same && matches(pattern, p + 1, path, i + 1);
}

bool any_matches(const std::vector<Pattern>& patterns, const std::vector<std::string>& path) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& p) { return matches(p, 0, path, 0); });
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy match with one backtrack point: linear enough for labels and addresses.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

FileScope::FileScope(const ServiceScope& scope, const BaseFolders& bases) {
    for (const ScopeEntry& e : scope.allow)
        if (e.path)
            if (auto p = compile(*e.path, bases)) allow_.push_back(std::move(*p));
    for (const ScopeEntry& e : scope.deny)
        if (e.path)
            if (auto p = compile(*e.path, bases)) deny_.push_back(std::move(*p));
}

Result<fs::path> FileScope::check(std::string_view path) const {
    const auto refused = [&] { return fail("forbidden path: " + std::string(path)); };
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return refused();
    // ".." and links are resolved before matching, so neither can lead out of an allowed folder.
    const std::optional<fs::path> found = reached(fs::path(path));
    if (!found) return refused();
    const fs::path& resolved = *found;
    const std::vector<std::string> parts = components(resolved);
    if (any_matches(deny_, parts)) return refused();
    if (any_matches(allow_, parts)) return resolved;
    std::lock_guard lock(picked_mutex_);
    if (any_matches(picked_, parts)) return resolved;
    return refused();
}

void FileScope::allow_picked_folder(std::string_view folder) {
    if (folder.empty() || folder.front() != '/') return;
    Pattern itself;
    add_literal(itself, fs::path(folder));
    Pattern entries = itself;
    entries.push_back({Part::Kind::Glob, "*"});
    std::lock_guard lock(picked_mutex_);
    picked_.push_back(std::move(itself));
    picked_.push_back(std::move(entries));
}

bool url_in_scope(const ServiceScope& scope, std::string_view url) {
    auto hit = [&](const std::vector<ScopeEntry>& entries) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const ScopeEntry& e) { return e.url && wildcard_match(*e.url, url); });
    };
    return hit(scope.allow) && !hit(scope.deny);
}

}  // namespace qelvory
