#include "config/builtin_config.h"

#include "config/generated_config.h"

namespace qelvory {

// The result keeps a pointer to the page table, so the table must outlive it.
BuiltinAppConfig make_builtin_app_config(const EmbeddedPages& pages) {
    BuiltinAppConfig config = generated::app_config();
    config.pages = &pages;
    return config;
}

}  // namespace qelvory
