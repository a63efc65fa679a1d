#pragma once
#include <string_view>

#include "core/result.h"

namespace qelvory {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Status show(std::string_view title, std::string_view body) = 0;
};

}  // namespace qelvory
