#include "config/permissions.h"

namespace qelvory {

// "fs:read_file" gives "fs"; a name without ':' comes back whole.
std::string_view service_group(std::string_view service) {
    return service.substr(0, service.find(':'));
}

}  // namespace qelvory
