#pragma once
// The values that tools/gen_config reads from native/app.json and compiles in; every one was
// checked when the program was built, so nothing here can fail at run time.
#include "config/builtin_config.h"

namespace qelvory::generated {

// The whole configuration except the page table, which start-up passes in.
BuiltinAppConfig app_config();

}  // namespace qelvory::generated
