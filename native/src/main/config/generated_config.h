#pragma once
// The values that tools/gen_config reads from native/app.json and compiles in; every one was
// checked when the program was built, so nothing here can fail at run time.
#include "config/builtin_config.h"

#include <string_view>

namespace qelvory::generated {

// The program's version (app.json's "version"), the one the build, the package and the update
// check all use; BuiltinAppConfig::version holds the same text.
extern const std::string_view APP_VERSION;
// The identifier and product name (app.json's "identifier" and "productName"), for the services
// made before the configuration: the desktop entry, icon and names they report to the desktop.
extern const std::string_view APP_IDENTIFIER;
extern const std::string_view PRODUCT_NAME;

// The whole configuration except the page table, which start-up passes in.
BuiltinAppConfig app_config();

}  // namespace qelvory::generated
