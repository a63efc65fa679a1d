// The version is written once, in native/app.json; everything that shows it must agree.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "config/builtin_config.h"
#include "config/generated_config.h"

namespace qelvory {
namespace {

// An unreadable file gives empty text, which nlohmann::json::parse then rejects by throwing, and
// that fails the test.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string json_version(const std::string& path) {
    // at() throws if the top-level object has no version key.
    return nlohmann::json::parse(read_text(path)).at("version").get<std::string>();
}

TEST(Version, OneVersionFromAppJsonReachesConfigurationPackageJsonAndDebianPackage) {
    // app.json is the single source; every later check compares against this value.
    const std::string version = json_version(QELVORY_SOURCE_DIR "/native/app.json");
    EXPECT_EQ(version, "0.2.0");
    EXPECT_EQ(generated::APP_VERSION, version);
    EXPECT_EQ(make_builtin_app_config(EmbeddedPages::builtin()).version, version);
    EXPECT_EQ(json_version(QELVORY_SOURCE_DIR "/package.json"), version);

#ifndef _WIN32  // the Windows build makes no Debian package
    // CMake writes CPackConfig.cmake into the build folder at configure time; the regex captures
    // the quoted text of the CPACK_PACKAGE_VERSION setting.
    const std::string cpack = read_text(QELVORY_BINARY_DIR "/CPackConfig.cmake");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cpack, m, std::regex(R"re(set\(CPACK_PACKAGE_VERSION "([^"]*)"\))re")));
    EXPECT_EQ(m[1].str(), version);
#endif
}

}  // namespace
}  // namespace qelvory
