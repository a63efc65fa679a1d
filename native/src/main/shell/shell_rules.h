#pragma once
// The shell's decisions that need no toolkit: page addresses and origins, the local-file URL form,
// content types and event names. No toolkit here, so the bridge router and the tests share them.
#include <optional>
#include <string>
#include <string_view>

namespace qelvory::shell_rules {

// The pages' one origin, "qelvory://app".
inline constexpr std::string_view PAGE_SCHEME = "qelvory";
inline constexpr std::string_view PAGE_HOST = "app";
inline constexpr std::string_view PAGE_ORIGIN = "qelvory://app";
// The scheme behind bridge.fileUrl: "qelvory-file://localhost" + the percent-encoded absolute path.
inline constexpr std::string_view FILE_SCHEME = "qelvory-file";

// The address a window loads for its configured url ("index.html" -> "qelvory://app/index.html").
std::string page_address(std::string_view url);

// Whether `uri` lies in the pages' origin: scheme, host and no port or user part, exactly.
bool is_local_origin(std::string_view uri);

// The page-table path of a local address ("qelvory://app/main.js?x#y" -> "/main.js");
// nothing for an address outside the origin.
std::optional<std::string> page_path(std::string_view uri);

// The absolute file path a local-file URL names, percent-decoded; nothing when the URL is not one
// of the scheme's, is badly encoded, is not absolute or holds a NUL byte.
std::optional<std::string> file_url_path(std::string_view uri);

// The content type of a served image file, by its extension (letter case ignored).
std::string_view image_content_type(std::string_view path);

// Event names: not empty, only ASCII letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

// The URL-open scope of the link handler: mailto:, tel:, http:// and https:// addresses.
bool is_openable_url(std::string_view url);

// `text` as a JavaScript string literal (double-quoted), safe to put into a script.
std::string js_string_literal(std::string_view text);
void append_js_string_literal(std::string& out, std::string_view text);

}  // namespace qelvory::shell_rules
