#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvory {

// One file of a page table compiled in as Brotli streams by the build (tools/embed_pages): the
// seven page files, or the shell's own page scripts.
struct EmbeddedEntry {
    std::string_view path;             // "/index.html"
    std::span<const uint8_t> data;     // one complete Brotli stream
};

class EmbeddedPages {
public:
    // The table generated at build time.
    static const EmbeddedPages& builtin();

    explicit EmbeddedPages(std::span<const EmbeddedEntry> entries) : entries_(entries) {}

    // Decoded bytes of the entry whose path equals `path` exactly; nothing when absent or damaged.
    std::optional<std::vector<uint8_t>> get(std::string_view path) const;
    std::span<const EmbeddedEntry> list() const { return entries_; }

private:
    std::span<const EmbeddedEntry> entries_;
};

// The content type a page file is served with, by its extension: "text/html", "text/javascript",
// "text/css", else "application/octet-stream". Module scripts run only under a script type.
std::string_view content_type_for(std::string_view path);

}  // namespace qelvory
