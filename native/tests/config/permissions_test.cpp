/*
 * Checks the page permissions held in the built-in configuration: which services are granted, to
 * which windows and origin, how they spread over the service groups, and the file and address
 * scopes attached to the fs and opener groups. service_group, which the grouping relies on, is
 * checked on its own at the end.
 */
#include "config/permissions.h"

#include <map>

#include <gtest/gtest.h>

#include "config/builtin_config.h"

namespace qelvory {
namespace {

// Built once per test binary, on first call; only the permissions member is handed out.
const PagePermissions& permissions() {
    static const BuiltinAppConfig c = make_builtin_app_config(EmbeddedPages::builtin());
    return c.permissions;
}

TEST(Permissions, GrantEveryServiceToTheThreeLocalPages) {
    const PagePermissions& p = permissions();
    // The shell's own 121, and the two of the pages' token store.
    EXPECT_EQ(p.services.size(), 123u);
    for (const auto& [service, grants] : p.services) {
        // Each service has exactly one grant, which names the three windows in this order, lists
        // no webviews and sets local_origin.
        ASSERT_EQ(grants.size(), 1u) << service;
        const ServiceGrant& g = grants[0];
        EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "overlay", "editor"})) << service;
        EXPECT_TRUE(g.webviews.empty()) << service;
        EXPECT_TRUE(g.local_origin) << service;
    }
    // With no denied services and no program-command check, the granted map alone decides access.
    EXPECT_TRUE(p.denied_services.empty());
    EXPECT_FALSE(p.check_program_commands);

    std::map<std::string, int> per_group;
    // Counts services by the text before the colon; the expected counts sum to 123, which is 121
    // for the shell's groups plus 2 for tokens.
    for (const auto& [service, _] : p.services) ++per_group[std::string(service_group(service))];
    const std::map<std::string, int> expected_groups = {
        {"app", 8},  {"dialog", 3},    {"event", 4},  {"fs", 7},       {"image", 5},
        {"menu", 22}, {"notification", 16}, {"opener", 3}, {"path", 8}, {"resources", 1},
        {"tray", 12}, {"webview", 4},  {"window", 28}, {"tokens", 2},
    };
    EXPECT_EQ(per_group, expected_groups);

    // Services the pages call; each must be a key in the granted map.
    for (std::string_view used : {SERVICE_EVENT_LISTEN, SERVICE_DIALOG_OPEN, SERVICE_FS_READ_FILE,
                                  SERVICE_OPENER_OPEN_PATH, SERVICE_OPENER_OPEN_URL, SERVICE_EVENT_UNLISTEN,
                                  SERVICE_TOKENS_GET, SERVICE_TOKENS_SET})
        EXPECT_TRUE(p.services.count(std::string(used))) << used;
    // Absence from the map means the service is not granted, since no service is listed as denied
    // either.
    for (const char* refused : {"fs:write_file", "fs:remove", "window:close", "window:set_title", "webview:create",
                                "dialog:ask", "app:default_window_icon", "updater:check", "global_shortcut:register",
                                "autostart:enable"})
        EXPECT_FALSE(p.services.count(refused)) << refused;
}

std::vector<std::string> paths(const std::vector<ScopeEntry>& entries) {
    std::vector<std::string> out;
    for (const ScopeEntry& e : entries) out.push_back(e.path.value_or("") + "|" + e.url.value_or(""));
    return out;
}

TEST(Permissions, GroupScopesForFileReadsAndOpenedAddresses) {
    const PagePermissions& p = permissions();
    // Only the fs and opener groups carry scopes; at() below throws if either one is absent.
    ASSERT_EQ(p.group_scopes.size(), 2u);

    const ServiceScope& fs = p.group_scopes.at(std::string(GROUP_FS));
    EXPECT_EQ(paths(fs.allow), (std::vector<std::string>{
                                   "$APPCONFIG|", "$APPCONFIG/**|",
                                   "$APPDATA|", "$APPDATA/*|", "$APPDATA/**|",
                                   "$APPLOCALDATA|", "$APPLOCALDATA/**|",
                                   "$APPCACHE|", "$APPCACHE/**|",
                                   "$APPLOG|", "$APPLOG/**|",
                                   "$PICTURE|", "$PICTURE/*|", "$PICTURE/**|",
                                   "$TEMP|", "$TEMP/*|", "$TEMP/**|",
                               }));
    EXPECT_EQ(paths(fs.deny), (std::vector<std::string>{"$APPLOCALDATA/EBWebView/**|"}));

    const ServiceScope& opener = p.group_scopes.at(std::string(GROUP_OPENER));
    // Opened addresses are limited to these four schemes.
    EXPECT_EQ(paths(opener.allow),
              (std::vector<std::string>{"|mailto:*", "|tel:*", "|http://*", "|https://*"}));
    EXPECT_TRUE(opener.deny.empty());
}

TEST(Permissions, ServiceGroupIsTheTextBeforeTheColon) {
    EXPECT_EQ(service_group("fs:read_file"), "fs");
    EXPECT_EQ(service_group("opener:open_url"), "opener");
    // Without a colon the whole name is the group, and an empty name gives an empty group.
    EXPECT_EQ(service_group("plain"), "plain");
    EXPECT_EQ(service_group(""), "");
}

}  // namespace
}  // namespace qelvory
