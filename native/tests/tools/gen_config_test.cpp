// The configuration generator over app.json variants: what the shell cannot apply stops the build
// with a line naming the setting.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// status is gen_config's exit code, or -1 when it could not be started or did not exit normally.
// output holds its stdout and stderr together.
struct Generated {
    int status;
    std::string output;
};

// gen_config over `config`, written beside a copy of the icons it names.
Generated generate(const json& config) {
    // The folder is removed when generate returns, so only the status and output outlive the run.
    test::TempDir dir;
    fs::copy(fs::path(QELVORY_SOURCE_DIR) / "native/icons", dir.path() / "icons");
    std::ofstream(dir.path() / "app.json") << config.dump(2);
    // Each path is wrapped in single quotes for the shell. 2>&1 sends error lines into the
    // captured output.
    const std::string command = std::string("'") + QELVORY_GEN_CONFIG + "' --config '" +
                                (dir.path() / "app.json").string() + "' --out '" + (dir.path() / "out.cpp").string() +
                                "' --endpoint https://updates.example/dl/latest.json --pubkey-file '" +
                                QELVORY_SOURCE_DIR + "/native/update-key.pub' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // A failed start gives status -1, which fails every status expectation.
    if (!pipe) return {-1, "cannot start gen_config"};
    std::string output;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    const int status = pclose(pipe);
    // A run ended by a signal counts as -1, not as an exit code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Each call parses the file afresh, so every case changes its own copy.
json shipped() {
    std::ifstream in(QELVORY_SOURCE_DIR "/native/app.json");
    return json::parse(in);
}

// Success means both exit status 0 and no output at all.
TEST(GenConfig, TheShippedConfigurationGenerates) {
    const Generated run = generate(shipped());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
}

// Each case changes one setting of the shipped configuration and expects exit status 1 and a line
// naming that setting.
TEST(GenConfig, RefusesWhatTheShellCannotApply) {
    const struct {
        const char* what;
        std::function<void(json&)> change;
        const char* says;
    } cases[] = {
        {"a window shadow", [](json& c) { c["windows"][1]["shadow"] = true; },
         "windows[1].shadow: not applied: the window manager draws window shadows"},
        {"an https origin", [](json& c) { c["windows"][2]["useHttpsScheme"] = true; },
         "windows[2].useHttpsScheme: not applied"},
        {"a content security policy", [](json& c) { c["security"]["csp"] = "default-src 'self'"; },
         "security.csp: the pages are served without a content security policy"},
        {"no local-file scheme", [](json& c) { c["security"]["assetProtocol"]["enable"] = false; },
         "security.assetProtocol.enable: must be true"},
        {"a scope for one grant",
         [](json& c) { c["permissions"]["serviceScopes"]["mine"] = json::parse(R"({"allow": [{"path": "$TEMP"}]})"); },
         "permissions.serviceScopes: the shell applies scopes by group only"},
        {"a grant pointing to a scope", [](json& c) { c["permissions"]["grants"][0]["scopeRef"] = "mine"; },
         "permissions.grants[0].scopeRef: the shell applies scopes by group only"},
        {"a scope for a group the shell checks no scope of",
         [](json& c) { c["permissions"]["groupScopes"]["dialog"] = json::parse(R"({"allow": [{"path": "$TEMP"}]})"); },
         "permissions.groupScopes: the shell applies no scope to the services of \"dialog\""},
        {"an address in the file-read scope",
         [](json& c) { c["permissions"]["groupScopes"]["fs"]["allow"].push_back({{"url", "https://*"}}); },
         "permissions.groupScopes.fs.allow[17]: must hold exactly one \"path\""},
        {"a path in the URL-open scope",
         [](json& c) { c["permissions"]["groupScopes"]["opener"]["deny"].push_back({{"path", "$TEMP/**"}}); },
         "permissions.groupScopes.opener.deny[0]: must hold exactly one \"url\""},
    };
    // The index in "allow[17]" follows from the shipped fs scope holding 17 allow entries, so the
    // appended one is the eighteenth. "deny[0]" means the shipped opener scope has no deny entry
    // before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json config = shipped();
        c.change(config);
        const Generated run = generate(config);
        EXPECT_EQ(run.status, 1);
        // rfind at position 0 tests that the output starts with the expected text; anything after
        // it is allowed.
        EXPECT_EQ(run.output.rfind(std::string("gen_config: ") + c.says, 0), 0u) << run.output;
    }
}

}  // namespace
}  // namespace qelvory
