/*
 * Checks that the shell's compiled-in page scripts are byte for byte their source files and that
 * each posts to the handler name the shell registers. It also checks that the bridge's file
 * address base uses the shell's file scheme and reads back to the same path.
 */
#include "shell/gtk/page_scripts.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "shell/shell_rules.h"

namespace qelvory {
namespace {

std::string source_file(const std::string& name) {
    // The file is read as binary so that no line-ending conversion hides a difference; a missing
    // file fails the test and yields empty text.
    std::ifstream in(std::string(QELVORY_SOURCE_DIR "/native/src/main/shell/gtk/") + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ShellPageScripts, EachIsCompiledInAsItsSourceFile) {
    const EmbeddedPages& scripts = shell_page_scripts();
    ASSERT_EQ(scripts.list().size(), 2u);
    const std::pair<std::string_view, const char*> files[] = {{page_scripts::BRIDGE, "bridge.js"},
                                                              {page_scripts::CONSOLE_ECHO, "console_echo.js"}};
    for (const auto& [path, name] : files) {
        const std::string text = page_scripts::text(path);
        EXPECT_EQ(text, source_file(name)) << name;
        // Both post to the handler the shell registers.
        EXPECT_NE(text.find("window.webkit.messageHandlers." + std::string(page_scripts::HANDLER_NAME)),
                  std::string::npos)
            << name;
    }
    // An unknown path throws instead of giving empty text.
    EXPECT_THROW(page_scripts::text("/missing.js"), std::logic_error);
}

// bridge.fileUrl builds addresses that the shell's file scheme reads back as the same path.
TEST(ShellPageScripts, TheBridgesFileAddressesAreTheFileSchemes) {
    const std::string bridge = page_scripts::text(page_scripts::BRIDGE);
    const std::string marker = "const FILE_URL_BASE = '";
    const size_t at = bridge.find(marker);
    ASSERT_NE(at, std::string::npos);
    const size_t start = at + marker.size();
    // The base is the text between the marker's opening quote and the next single quote.
    const std::string base = bridge.substr(start, bridge.find('\'', start) - start);
    EXPECT_EQ(base.rfind(std::string(shell_rules::FILE_SCHEME) + "://", 0), 0u) << base;
    // The %20 in the address comes back as a space.
    EXPECT_EQ(shell_rules::file_url_path(base + "/home/u/Pictures/Qelvory/2026-12/snap%20a.png"),
              "/home/u/Pictures/Qelvory/2026-12/snap a.png");
}

}  // namespace
}  // namespace qelvory
