#pragma once
// Names shared by the permission table in native/app.json and the shell that enforces it.
// A shell service is named "<group>:<operation>"; a group scope applies to every service of
// its group.
#include <string_view>

namespace qelvory {

// The services the pages call through the page object.
inline constexpr std::string_view SERVICE_EVENT_LISTEN = "event:listen";        // bridge.listen
inline constexpr std::string_view SERVICE_EVENT_UNLISTEN = "event:unlisten";    // its undo
inline constexpr std::string_view SERVICE_DIALOG_OPEN = "dialog:open";          // bridge.pickFolder
inline constexpr std::string_view SERVICE_FS_READ_FILE = "fs:read_file";        // bridge.readFileBytes
inline constexpr std::string_view SERVICE_OPENER_OPEN_PATH = "opener:open_path";  // bridge.openWithSystem
inline constexpr std::string_view SERVICE_OPENER_OPEN_URL = "opener:open_url";    // the link handler
inline constexpr std::string_view SERVICE_TOKENS_GET = "tokens:get";              // bridge.tokens.get
inline constexpr std::string_view SERVICE_TOKENS_SET = "tokens:set";              // bridge.tokens.set

// Groups that carry a scope: file access (the file-read scope) and the opener (the URL-open scope).
inline constexpr std::string_view GROUP_FS = "fs";
inline constexpr std::string_view GROUP_OPENER = "opener";

// Base folders a scope path starts with; the shell resolves each for the application identifier.
inline constexpr std::string_view BASE_APPCONFIG = "$APPCONFIG";      // per-application configuration
inline constexpr std::string_view BASE_APPDATA = "$APPDATA";          // per-application data
inline constexpr std::string_view BASE_APPLOCALDATA = "$APPLOCALDATA";  // per-application local data
inline constexpr std::string_view BASE_APPCACHE = "$APPCACHE";        // per-application cache
inline constexpr std::string_view BASE_APPLOG = "$APPLOG";            // per-application logs
inline constexpr std::string_view BASE_PICTURE = "$PICTURE";          // the user's Pictures folder
inline constexpr std::string_view BASE_TEMP = "$TEMP";                // the system's temporary folder
inline constexpr std::string_view BASE_FOLDERS[] = {BASE_APPCONFIG, BASE_APPDATA, BASE_APPLOCALDATA,
                                                    BASE_APPCACHE,  BASE_APPLOG,  BASE_PICTURE,
                                                    BASE_TEMP};

// The webview's own data folder inside $APPLOCALDATA; the file-read scope denies everything below it.
inline constexpr std::string_view WEBVIEW_DATA_FOLDER = "EBWebView";

// The group of a service name: the text before the first ':' (the whole name when it has none).
std::string_view service_group(std::string_view service);

}  // namespace qelvory
