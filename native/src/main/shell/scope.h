#pragma once
// The scopes that limit the page services: which files a page may read, which addresses it may
// open, and which window a grant names. Built from PagePermissions; no toolkit.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/builtin_config.h"
#include "core/result.h"

namespace qelvory {

// The folder each base-folder name of the scope table ("$APPDATA", ...) stands for here. A name
// left out (no Pictures folder on this system) drops the entries that start with it.
using BaseFolders = std::map<std::string, std::filesystem::path, std::less<>>;

// A pattern in which "*" stands for any text (window labels, addresses).
bool wildcard_match(std::string_view pattern, std::string_view text);

// The file-read scope. Entries are base folders, alone or followed by a sub-path in which "*"
// matches within one component and "**" any number of components; letter case does not count.
// A path is checked as the file it reaches: normalised, with every symbolic link resolved.
class FileScope {
public:
    FileScope(const ServiceScope& scope, const BaseFolders& bases);

    // The resolved path when `path` may be read, else the refusal "forbidden path: {path}".
    Result<std::filesystem::path> check(std::string_view path) const;

    // A folder the user picked: it and its direct entries join the scope for the rest of the run.
    void allow_picked_folder(std::string_view folder);

    struct Part {
        enum class Kind { Literal, Glob, AnyDepth } kind;
        std::string text;  // lower case
    };
    using Pattern = std::vector<Part>;

private:
    std::vector<Pattern> allow_, deny_;
    mutable std::mutex picked_mutex_;
    std::vector<Pattern> picked_;
};

// The URL-open scope: an address opens when it matches an allow entry and no deny entry.
bool url_in_scope(const ServiceScope& scope, std::string_view url);

}  // namespace qelvory
