/*
 * Makes the shell's toolkit-free decisions: it maps configured page URLs to addresses and back to
 * page paths, decodes local-file URLs, picks an image content type, vets event names and links to
 * open, and turns text into a JavaScript string literal. split is the one URI parser under
 * page_path, is_local_origin and file_url_path, each of which accepts a URI only when its scheme
 * and authority match exactly. append_js_string_literal does the escaping, and js_string_literal
 * wraps it for a new string.
 */
#include "shell/shell_rules.h"

#include <array>
#include <cctype>

namespace qelvory::shell_rules {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What follows "scheme://" up to the path: the authority. Nothing when the URI has another scheme.
struct SplitUri {
    std::string_view authority;
    std::string_view path;  // up to '?' or '#'
};

std::optional<SplitUri> split(std::string_view uri, std::string_view scheme) {
    if (!starts_with(uri, scheme) || uri.substr(scheme.size(), 3) != "://") return std::nullopt;
    std::string_view rest = uri.substr(scheme.size() + 3);
    const size_t end_of_authority = rest.find_first_of("/?#");
    SplitUri out;
    out.authority = rest.substr(0, end_of_authority);
    // With no path, query or fragment, path stays empty; page_path reads that as "/".
    if (end_of_authority == std::string_view::npos) return out;
    rest = rest.substr(end_of_authority);
    out.path = rest.substr(0, rest.find_first_of("?#"));
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string page_address(std::string_view url) {
    if (url.find("://") != std::string_view::npos) return std::string(url);
    while (starts_with(url, "/")) url.remove_prefix(1);
    std::string out(PAGE_ORIGIN);
    out.push_back('/');
    out.append(url);
    return out;
}

bool is_local_origin(std::string_view uri) {
    const auto parts = split(uri, PAGE_SCHEME);
    // The authority is compared whole, so "app:8080" or "user@app" lie outside the origin.
    return parts && parts->authority == PAGE_HOST;
}

std::optional<std::string> page_path(std::string_view uri) {
    const auto parts = split(uri, PAGE_SCHEME);
    if (!parts || parts->authority != PAGE_HOST) return std::nullopt;
    if (parts->path.empty()) return std::string("/");
    return std::string(parts->path);
}

std::optional<std::string> file_url_path(std::string_view uri) {
    const auto parts = split(uri, FILE_SCHEME);
    if (!parts || (parts->authority != "localhost" && !parts->authority.empty())) return std::nullopt;
    const std::string_view raw = parts->path;
    // A non-empty raw path starts with '/', so the decoded text is never empty when front() is
    // read below.
    if (raw.empty()) return std::nullopt;
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.push_back(raw[i]);
            continue;
        }
        // A '%' needs two hex digits after it: a trailing "%2" fails, while "%2F" decodes to '/'.
        if (i + 2 >= raw.size()) return std::nullopt;
        const int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // A decoded "%00" would put a NUL into the path, so it is refused here.
    if (out.front() != '/' || out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::string_view image_content_type(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a.b/file" gives octet-stream.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    const std::string ext = lower(path.substr(dot + 1));
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    return "application/octet-stream";
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_openable_url(std::string_view url) {
    static constexpr std::array<std::string_view, 4> allowed = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view prefix : allowed)
        if (starts_with(url, prefix)) return true;
    return false;
}

void append_js_string_literal(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Payloads run to megabytes of base64: copy runs of plain characters in one go.
    auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c != 0xe2; };
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        size_t run = i;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text.data() + i, run - i);
        // The run reached the end: nothing left to escape.
        if (run == text.size()) break;
        i = run;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
        } else if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // U+2028 and U+2029 end a line in older script parsers; write them escaped.
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes; the ++i below steps past the 0xe2 itself.
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));  // another character starting with 0xe2
        }
        ++i;
    }
    out.push_back('"');
}

std::string js_string_literal(std::string_view text) {
    std::string out;
    append_js_string_literal(out, text);
    return out;
}

}  // namespace qelvory::shell_rules
