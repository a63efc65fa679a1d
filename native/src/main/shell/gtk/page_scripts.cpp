#include "shell/gtk/page_scripts.h"

#include <stdexcept>

namespace qelvory::page_scripts {

std::string text(std::string_view path) {
    const auto bytes = shell_page_scripts().get(path);
    // The build checked that every stream decodes: a miss is a build fault, not a run-time one.
    if (!bytes) throw std::logic_error("page script missing from the build: " + std::string(path));
    return {bytes->begin(), bytes->end()};
}

}  // namespace qelvory::page_scripts
