#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvory {

// The seven page files, compiled in as Brotli streams by the build (tools/embed_pages).
struct EmbeddedEntry {
    std::string_view path;             // "/index.html"
    std::span<const uint8_t> data;     // one complete Brotli stream
};

enum class HashKind { Script, Style };

struct CspHash {
    HashKind kind;
    std::string_view value;            // "'sha256-...='"
};

class EmbeddedPages {
public:
    // The table generated at build time.
    static const EmbeddedPages& builtin();

    EmbeddedPages(std::span<const EmbeddedEntry> entries, std::span<const CspHash> script_hashes)
        : entries_(entries), script_hashes_(script_hashes) {}

    // Decoded bytes of the entry whose path equals `path` exactly; nothing when absent or damaged.
    std::optional<std::vector<uint8_t>> get(std::string_view path) const;
    std::span<const EmbeddedEntry> list() const { return entries_; }
    // The script hashes plus the page's own (none for every page).
    std::vector<CspHash> script_hashes_for(std::string_view page_path) const;

private:
    std::span<const EmbeddedEntry> entries_;
    std::span<const CspHash> script_hashes_;
};

// The content type a page file is served with, by its extension: "text/html", "text/javascript",
// "text/css", else "application/octet-stream". Module scripts run only under a script type.
std::string_view content_type_for(std::string_view path);

}  // namespace qelvory
