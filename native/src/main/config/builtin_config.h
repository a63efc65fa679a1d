#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/embedded_pages.h"
#include "media/image.h"

namespace qelvory {

// One configured window; unset settings take the defaults written here.
struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool decorations = true;
    bool transparent = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool drag_drop_enabled = true;  // files dropped from other programs go to the shell, not the page
};

struct ScopeEntry {
    std::optional<std::string> path;  // a base-folder pattern such as "$APPDATA/**"
    std::optional<std::string> url;   // an address pattern such as "https://*"
};

struct ServiceScope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

struct ServiceGrant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local_origin = true;
};

struct PagePermissions {
    std::map<std::string, std::vector<ServiceGrant>> services;
    std::vector<std::string> denied_services;
    std::map<std::string, ServiceScope> group_scopes;  // the only scopes: by the service's group
    bool check_program_commands = false;
};

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
};

// No content security policy and the local-file scheme always served: the generator refuses any
// other security setting, so neither needs a field.
struct BuiltinAppConfig {
    std::string identifier;     // com.qelvory.app
    std::string product_name;   // Qelvory
    std::string version;        // 0.2.0
    SemVer semver;
    std::vector<WindowSpec> windows;
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;
    std::string update_ca_file;  // empty: the system's trust store; only test builds name a CA file
    std::optional<RgbaImage> default_window_icon;
    PagePermissions permissions;
    const EmbeddedPages* pages = nullptr;
};

// Builds the configuration from the generated constants and the page table.
BuiltinAppConfig make_builtin_app_config(const EmbeddedPages& pages);

}  // namespace qelvory
