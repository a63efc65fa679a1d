// Turns native/app.json into the compiled-in application configuration. Every value is
// checked here, so that building the configuration at run time cannot fail.
//
//   gen_config --config <app.json> --out <output.cpp> --endpoint <url>
//              (--pubkey <base64 of the key file> | --pubkey-file <minisign .pub file>)
//              [--ca-file <PEM file the update client trusts instead of the system's store>]
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <spng.h>

#include "config/permissions.h"
#include "emit.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qelvory::tools;

namespace {

constexpr std::string_view ENDPOINT_PLACEHOLDER = "${QELVORY_UPDATE_ENDPOINT}";
constexpr std::string_view PUBKEY_PLACEHOLDER = "${QELVORY_UPDATE_PUBKEY}";
constexpr std::string_view FEED_PATH = "/dl/latest.json";
constexpr uint32_t ICON_SIZE = 32;

// ---- reading app.json --------------------------------------------------------------------

const json& member(const json& obj, const std::string& key, const std::string& where) {
    if (!obj.is_object() || !obj.contains(key)) throw BuildError(where + ": missing \"" + key + "\"");
    return obj.at(key);
}

std::string text(const json& obj, const std::string& key, const std::string& where) {
    const json& v = member(obj, key, where);
    if (!v.is_string() || v.get<std::string>().empty())
        throw BuildError(where + "." + key + ": must be a non-empty string");
    return v.get<std::string>();
}

std::vector<std::string> texts(const json& v, const std::string& where) {
    if (!v.is_array()) throw BuildError(where + ": must be an array of strings");
    std::vector<std::string> out;
    for (const json& e : v) {
        if (!e.is_string() || e.get<std::string>().empty())
            throw BuildError(where + ": must be an array of non-empty strings");
        out.push_back(e.get<std::string>());
    }
    return out;
}

void only_keys(const json& obj, std::set<std::string> known, const std::string& where) {
    if (!obj.is_object()) throw BuildError(where + ": must be an object");
    for (const auto& [k, _] : obj.items())
        if (!known.count(k)) throw BuildError(where + ": unknown setting \"" + k + "\"");
}

// Shortest text that reads back as the same double.
std::string cpp_double(double d) {
    char buf[32];
    if (d == std::trunc(d) && std::fabs(d) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.1f", d);
        return buf;
    }
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string cpp_string_list(const std::vector<std::string>& items) {
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_string(items[i]);
    return out + "}";
}

// ---- semantic version ----------------------------------------------------------------------

struct Version {
    uint64_t major, minor, patch;
    std::string pre, build;
};

bool is_numeric(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_identifiers(std::string_view s, bool numeric_without_leading_zero, const std::string& version) {
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty() ||
            id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                std::string_view::npos ||
            (numeric_without_leading_zero && is_numeric(id) && id.size() > 1 && id[0] == '0'))
            throw BuildError("version \"" + version + "\" is not a semantic version");
        if (dot == std::string_view::npos) return;
        start = dot + 1;
    }
}

Version parse_version(const std::string& v) {
    const std::string bad = "version \"" + v + "\" is not a semantic version";
    std::string_view rest = v;
    Version out{};
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        out.build = rest.substr(plus + 1);
        check_identifiers(out.build, false, v);
        rest = rest.substr(0, plus);
    }
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        out.pre = rest.substr(dash + 1);
        check_identifiers(out.pre, true, v);
        rest = rest.substr(0, dash);
    }
    uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
    for (int i = 0; i < 3; ++i) {
        size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) throw BuildError(bad);
        std::string_view num = rest.substr(0, dot);
        if (!is_numeric(num) || (num.size() > 1 && num[0] == '0') || num.size() > 19) throw BuildError(bad);
        *parts[i] = std::stoull(std::string(num));
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return out;
}

// ---- windows -------------------------------------------------------------------------------

const std::map<std::string, std::string> WINDOW_NUMBERS = {
    {"width", "width"},         {"height", "height"},       {"minWidth", "min_width"},
    {"minHeight", "min_height"}, {"maxWidth", "max_width"}, {"maxHeight", "max_height"},
    {"x", "x"},                 {"y", "y"},
};
const std::map<std::string, std::string> WINDOW_FLAGS = {
    {"center", "center"},           {"create", "create"},
    {"visible", "visible"},         {"focus", "focus"},
    {"focusable", "focusable"},     {"decorations", "decorations"},
    {"transparent", "transparent"}, {"fullscreen", "fullscreen"},
    {"maximized", "maximized"},     {"alwaysOnTop", "always_on_top"},
    {"skipTaskbar", "skip_taskbar"}, {"resizable", "resizable"},
    {"maximizable", "maximizable"}, {"minimizable", "minimizable"},
    {"closable", "closable"},       {"dragDropEnabled", "drag_drop_enabled"},
};
// Window settings this shell has no way to honour, refused so that none looks applied.
const std::map<std::string, std::string> WINDOW_SETTINGS_NOT_APPLIED = {
    {"shadow", "the window manager draws window shadows; a window cannot ask for one or refuse it"},
    {"useHttpsScheme", "the pages' origin is the shell's own secure scheme, neither http nor https"},
};

std::string gen_windows(const json& windows, std::set<std::string>& labels) {
    if (!windows.is_array() || windows.empty()) throw BuildError("windows: must be a non-empty array");
    std::string out;
    for (size_t i = 0; i < windows.size(); ++i) {
        const json& w = windows[i];
        const std::string where = "windows[" + std::to_string(i) + "]";
        std::set<std::string> known = {"label", "url", "title"};
        for (const auto& [k, _] : WINDOW_NUMBERS) known.insert(k);
        for (const auto& [k, _] : WINDOW_FLAGS) known.insert(k);
        for (const auto& [k, why] : WINDOW_SETTINGS_NOT_APPLIED)
            if (w.is_object() && w.contains(k)) throw BuildError(where + "." + k + ": not applied: " + why);
        only_keys(w, known, where);

        const std::string label = text(w, "label", where);
        if (!labels.insert(label).second) throw BuildError(where + ": label \"" + label + "\" used twice");
        out += "    {\n        WindowSpec w;\n";
        out += "        w.label = " + cpp_string(label) + ";\n";
        out += "        w.url = " + cpp_string(text(w, "url", where)) + ";\n";
        out += "        w.title = " + cpp_string(text(w, "title", where)) + ";\n";
        for (const auto& [key, field] : WINDOW_NUMBERS) {
            if (!w.contains(key)) continue;
            const json& v = w.at(key);
            if (!v.is_number() || !std::isfinite(v.get<double>()))
                throw BuildError(where + "." + key + ": must be a finite number");
            const bool is_position = key == "x" || key == "y";
            if (!is_position && v.get<double>() <= 0)
                throw BuildError(where + "." + key + ": must be greater than zero");
            out += "        w." + field + " = " + cpp_double(v.get<double>()) + ";\n";
        }
        for (const char* axis : {"Width", "Height"}) {
            std::string lo = std::string("min") + axis, hi = std::string("max") + axis;
            if (w.contains(lo) && w.contains(hi) && w[lo].get<double>() > w[hi].get<double>())
                throw BuildError(where + ": " + lo + " is larger than " + hi);
        }
        for (const auto& [key, field] : WINDOW_FLAGS) {
            if (!w.contains(key)) continue;
            if (!w.at(key).is_boolean()) throw BuildError(where + "." + key + ": must be true or false");
            out += "        w." + field + " = " + (w.at(key).get<bool>() ? "true" : "false") + ";\n";
        }
        out += "        c.windows.push_back(std::move(w));\n    }\n";
    }
    return out;
}

// ---- updater -------------------------------------------------------------------------------

std::string check_endpoint(const std::string& url) {
    const std::string bad = "update endpoint \"" + url + "\" must be an https address whose path is " +
                            std::string(FEED_PATH);
    constexpr std::string_view scheme = "https://";
    if (url.rfind(scheme, 0) != 0) throw BuildError(bad);
    const size_t slash = url.find('/', scheme.size());
    if (slash == std::string::npos || slash == scheme.size()) throw BuildError(bad);
    const std::string authority = url.substr(scheme.size(), slash - scheme.size());
    if (authority.find_first_of(" @\\") != std::string::npos) throw BuildError(bad);
    if (url.substr(slash) != FEED_PATH) throw BuildError(bad);
    return url;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// The key is the base64 of a whole minisign public-key file: a comment line, then the key line.
std::string check_pubkey(const std::string& b64) {
    const std::string bad = "update public key must be the 152-character base64 of a minisign public-key file";
    if (b64.size() != 152) throw BuildError(bad + " (it has " + std::to_string(b64.size()) + ")");
    std::vector<uint8_t> file(b64.size());
    size_t len = 0;
    if (sodium_base642bin(file.data(), file.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw BuildError(bad);
    const std::string content(file.begin(), file.begin() + len);
    const size_t nl = content.find('\n');
    if (content.rfind("untrusted comment:", 0) != 0 || nl == std::string::npos) throw BuildError(bad);
    std::string key = content.substr(nl + 1);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    // Two bytes of algorithm, eight of key id, 32 of Ed25519 key.
    std::vector<uint8_t> raw(64);
    if (sodium_base642bin(raw.data(), raw.size(), key.data(), key.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != 42 || raw[0] != 'E' || raw[1] != 'd')
        throw BuildError(bad + " (its key line is not an Ed25519 minisign key)");
    return b64;
}

// ---- icon ----------------------------------------------------------------------------------

std::vector<uint8_t> decode_icon(const fs::path& path) {
    const std::vector<uint8_t> png = read_bytes(path);
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_ihdr ihdr{};
    size_t size = 0;
    if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
        spng_get_ihdr(ctx.get(), &ihdr) != 0)
        throw BuildError(path.string() + ": not a PNG file");
    if (ihdr.width != ICON_SIZE || ihdr.height != ICON_SIZE)
        throw BuildError(path.string() + ": the window icon must be 32 x 32 pixels");
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 || size != ICON_SIZE * ICON_SIZE * 4)
        throw BuildError(path.string() + ": cannot be decoded to RGBA");
    std::vector<uint8_t> rgba(size);
    if (int err = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        throw BuildError(path.string() + ": " + spng_strerror(err));
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) throw BuildError(path.string() + ": the window icon must be fully opaque");
    return rgba;
}

// ---- permissions ---------------------------------------------------------------------------

bool is_name(std::string_view s) {
    return !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos;
}

void check_service_name(const std::string& s, const std::string& where) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos || !is_name(s.substr(0, colon)) || !is_name(s.substr(colon + 1)))
        throw BuildError(where + ": service \"" + s + "\" is not of the form group:operation");
}

void check_path_pattern(const std::string& p, const std::string& where) {
    for (std::string_view base : qelvory::BASE_FOLDERS) {
        if (p.rfind(base, 0) != 0) continue;
        std::string_view rest = std::string_view(p).substr(base.size());
        if (rest.empty() || (rest[0] == '/' && rest.size() > 1)) return;
    }
    throw BuildError(where + ": path \"" + p + "\" does not start with a known base folder");
}

// The router applies two scopes, each of one kind of entry: file access checks paths, the opener
// addresses. `kind` is the member this group's entries hold.
std::string gen_scope(const json& scope, const std::string& where, const std::string& kind) {
    only_keys(scope, {"allow", "deny"}, where);
    std::string out = "ServiceScope{\n";
    for (const char* list : {"allow", "deny"}) {
        out += "        {\n";  // the allow list, then the deny list
        const json& entries = scope.contains(list) ? scope.at(list) : json::array();
        if (!entries.is_array()) throw BuildError(where + "." + list + ": must be an array");
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string at = where + "." + list + "[" + std::to_string(i) + "]";
            const json& e = entries[i];
            if (!e.is_object() || e.size() != 1 || !e.contains(kind))
                throw BuildError(at + ": must hold exactly one \"" + kind + "\"");
            if (kind == "path") {
                const std::string p = text(e, "path", at);
                check_path_pattern(p, at);
                out += "            ScopeEntry{std::string(" + cpp_string(p) + "), std::nullopt},\n";
            } else {
                const std::string u = text(e, "url", at);
                if (u.find(':') == std::string::npos) throw BuildError(at + ": url pattern needs a scheme");
                out += "            ScopeEntry{std::nullopt, std::string(" + cpp_string(u) + ")},\n";
            }
        }
        out += "        },\n";
    }
    return out + "    }";
}

std::string gen_permissions(const json& p, const std::set<std::string>& labels) {
    only_keys(p, {"grants", "deniedServices", "serviceScopes", "groupScopes", "checkProgramCommands"},
              "permissions");
    std::string out;

    std::set<std::string> groups;
    // The router applies a scope by the service's group only: a scope a single grant points to
    // would be ignored, and widen what that grant allows.
    if (p.contains("serviceScopes") && !(p.at("serviceScopes").is_object() && p.at("serviceScopes").empty()))
        throw BuildError("permissions.serviceScopes: the shell applies scopes by group only (groupScopes); "
                         "it must be empty");

    const json& grants = member(p, "grants", "permissions");
    if (!grants.is_array()) throw BuildError("permissions.grants: must be an array");
    for (size_t i = 0; i < grants.size(); ++i) {
        const json& g = grants[i];
        const std::string where = "permissions.grants[" + std::to_string(i) + "]";
        if (g.is_object() && g.contains("scopeRef"))
            throw BuildError(where + ".scopeRef: the shell applies scopes by group only (groupScopes)");
        only_keys(g, {"windows", "webviews", "origin", "services"}, where);
        const std::vector<std::string> windows = texts(member(g, "windows", where), where + ".windows");
        for (const std::string& w : windows)
            if (w.find('*') == std::string::npos && !labels.count(w))
                throw BuildError(where + ".windows: \"" + w + "\" names no configured window");
        const std::vector<std::string> webviews =
            g.contains("webviews") ? texts(g.at("webviews"), where + ".webviews") : std::vector<std::string>{};
        if (text(g, "origin", where) != "local")
            throw BuildError(where + ".origin: only \"local\" pages are granted services");
        const std::vector<std::string> services = texts(member(g, "services", where), where + ".services");
        std::set<std::string> once;
        std::string names;
        for (const std::string& s : services) {
            check_service_name(s, where);
            if (!once.insert(s).second) throw BuildError(where + ": service \"" + s + "\" listed twice");
            groups.insert(s.substr(0, s.find(':')));
            names += "            " + cpp_string(s) + ",\n";
        }
        out += "    {\n        ServiceGrant g;\n";
        out += "        g.windows = " + cpp_string_list(windows) + ";\n";
        out += "        g.webviews = " + cpp_string_list(webviews) + ";\n";
        out += "        g.local_origin = true;\n";
        out += "        static constexpr std::string_view services[] = {\n" + names + "        };\n";
        out += "        for (std::string_view s : services) c.permissions.services[std::string(s)].push_back(g);\n";
        out += "    }\n";
    }

    if (p.contains("deniedServices")) {
        const std::vector<std::string> denied = texts(p.at("deniedServices"), "permissions.deniedServices");
        for (const std::string& s : denied) check_service_name(s, "permissions.deniedServices");
        out += "    c.permissions.denied_services = " + cpp_string_list(denied) + ";\n";
    }

    if (p.contains("groupScopes")) {
        if (!p.at("groupScopes").is_object()) throw BuildError("permissions.groupScopes: must be an object");
        for (const auto& [group, scope] : p.at("groupScopes").items()) {
            if (!groups.count(group))
                throw BuildError("permissions.groupScopes: \"" + group + "\" is no group of a granted service");
            const bool files = group == qelvory::GROUP_FS;
            if (!files && group != qelvory::GROUP_OPENER)
                throw BuildError("permissions.groupScopes: the shell applies no scope to the services of \"" + group +
                                 "\"; only \"" + std::string(qelvory::GROUP_FS) + "\" and \"" +
                                 std::string(qelvory::GROUP_OPENER) + "\" have one");
            out += "    c.permissions.group_scopes[" + cpp_string(group) + "] = " +
                   gen_scope(scope, "permissions.groupScopes." + group, files ? "path" : "url") + ";\n";
        }
    }

    const json& check = member(p, "checkProgramCommands", "permissions");
    if (!check.is_boolean()) throw BuildError("permissions.checkProgramCommands: must be true or false");
    out += std::string("    c.permissions.check_program_commands = ") + (check.get<bool>() ? "true" : "false") + ";\n";
    return out;
}

// ---- the whole file ------------------------------------------------------------------------

struct Options {
    fs::path config, out, pubkey_file;
    std::string endpoint, pubkey, ca_file;
};

std::string generate(const Options& opt) {
    json conf;
    {
        const std::vector<uint8_t> bytes = read_bytes(opt.config);
        try {
            conf = json::parse(bytes.begin(), bytes.end());
        } catch (const json::exception& e) {
            throw BuildError(opt.config.string() + ": " + e.what());
        }
    }
    const fs::path root = opt.config.parent_path();
    only_keys(conf, {"identifier", "productName", "version", "build", "windows", "security", "updater",
                     "bundle", "permissions"},
              "app.json");

    std::string body;
    const std::string identifier = text(conf, "identifier", "app.json");
    if (identifier.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
        std::string::npos)
        throw BuildError("identifier \"" + identifier + "\" may hold only letters, digits, '.' and '-'");
    const std::string version = text(conf, "version", "app.json");
    const Version v = parse_version(version);
    body += "    c.identifier = std::string(APP_IDENTIFIER);\n";
    body += "    c.product_name = std::string(PRODUCT_NAME);\n";
    body += "    c.version = std::string(APP_VERSION);\n";
    body += "    c.semver = SemVer{" + std::to_string(v.major) + ", " + std::to_string(v.minor) + ", " +
            std::to_string(v.patch) + ", " + cpp_string(v.pre) + ", " + cpp_string(v.build) + "};\n";
    // The page folder: the build takes the page files from it; nothing reads it at run time.
    const json& build = member(conf, "build", "app.json");
    only_keys(build, {"frontendDist"}, "build");
    text(build, "frontendDist", "build");

    std::set<std::string> labels;
    body += gen_windows(member(conf, "windows", "app.json"), labels);

    const json& security = member(conf, "security", "app.json");
    only_keys(security, {"csp", "assetProtocol"}, "security");
    if (!member(security, "csp", "security").is_null())
        throw BuildError("security.csp: the pages are served without a content security policy (null)");
    const json& asset = member(security, "assetProtocol", "security");
    only_keys(asset, {"enable"}, "security.assetProtocol");
    if (member(asset, "enable", "security.assetProtocol") != json(true))
        throw BuildError("security.assetProtocol.enable: must be true: the main page's thumbnails and the editor's "
                         "image load through the local-file scheme, which the shell always serves");

    const json& updater = member(conf, "updater", "app.json");
    only_keys(updater, {"endpoints", "pubkey"}, "updater");
    std::vector<std::string> endpoints = texts(member(updater, "endpoints", "updater"), "updater.endpoints");
    if (endpoints.size() != 1) throw BuildError("updater.endpoints: must list exactly one feed");
    for (std::string& e : endpoints) e = check_endpoint(e == ENDPOINT_PLACEHOLDER ? opt.endpoint : e);
    std::string pubkey = text(updater, "pubkey", "updater");
    if (pubkey == PUBKEY_PLACEHOLDER)
        pubkey = opt.pubkey.empty() ? base64(read_bytes(opt.pubkey_file)) : opt.pubkey;
    body += "    c.update_endpoints = " + cpp_string_list(endpoints) + ";\n";
    body += "    c.update_pubkey = " + cpp_string(check_pubkey(pubkey)) + ";\n";
    if (!opt.ca_file.empty()) body += "    c.update_ca_file = " + cpp_string(opt.ca_file) + ";\n";

    const json& bundle = member(conf, "bundle", "app.json");
    only_keys(bundle, {"icons", "windowIcon"}, "bundle");
    const std::vector<std::string> icons = texts(member(bundle, "icons", "bundle"), "bundle.icons");
    // The executable's and installer's icons of the systems that take them from the bundle; the
    // Debian package installs the hicolor sizes instead, and nothing reads them at run time.
    for (const std::string& icon : icons)
        if (!fs::is_regular_file(root / icon)) throw BuildError("bundle.icons: no file " + (root / icon).string());
    const std::vector<uint8_t> rgba = decode_icon(root / text(bundle, "windowIcon", "bundle"));

    body += gen_permissions(member(conf, "permissions", "app.json"), labels);

    std::string out = "// Generated by native/tools/gen_config from native/app.json; do not edit.\n";
    out += "#include \"config/generated_config.h\"\n\n#include <iterator>\n#include <string_view>\n\n";
    out += "namespace qelvory::generated {\n\nnamespace {\n\n";
    out += "// The default window icon: 32 x 32 RGBA, rows top to bottom.\n";
    out += "constexpr uint8_t window_icon[] = {" + cpp_bytes(rgba) + "};\n\n}  // namespace\n\n";
    out += "const std::string_view APP_VERSION = " + cpp_string(version) + ";\n\n";
    out += "const std::string_view APP_IDENTIFIER = " + cpp_string(identifier) + ";\n";
    out += "const std::string_view PRODUCT_NAME = " + cpp_string(text(conf, "productName", "app.json")) + ";\n\n";
    out += "BuiltinAppConfig app_config() {\n    BuiltinAppConfig c;\n";
    out += body;
    out += "    c.default_window_icon = RgbaImage{" + std::to_string(ICON_SIZE) + ", " + std::to_string(ICON_SIZE) +
           ", std::vector<uint8_t>(std::begin(window_icon), std::end(window_icon))};\n";
    out += "    return c;\n}\n\n}  // namespace qelvory::generated\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string_view a = argv[i];
            if (i + 1 >= argc) throw BuildError("missing value after " + std::string(a));
            const char* value = argv[++i];
            if (a == "--config") opt.config = value;
            else if (a == "--out") opt.out = value;
            else if (a == "--endpoint") opt.endpoint = value;
            else if (a == "--pubkey") opt.pubkey = value;
            else if (a == "--pubkey-file") opt.pubkey_file = value;
            else if (a == "--ca-file") opt.ca_file = value;
            else throw BuildError("unknown option " + std::string(a));
        }
        if (opt.config.empty() || opt.out.empty())
            throw BuildError("usage: gen_config --config <app.json> --out <file.cpp> --endpoint <url> "
                             "(--pubkey <base64> | --pubkey-file <file>)");
        if (opt.pubkey.empty() && opt.pubkey_file.empty())
            throw BuildError("no update public key: give --pubkey or --pubkey-file");
        if (sodium_init() < 0) throw BuildError("libsodium failed to initialise");
        write_if_changed(opt.out, generate(opt));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_config: %s\n", e.what());
        return 1;
    }
    return 0;
}
