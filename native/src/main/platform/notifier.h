#pragma once
#include <string_view>

#include "core/result.h"

namespace qelvory {

// Callable from any thread. A notification service on a bus may answer slowly: an
// implementation that talks to one puts the notification up from a thread of its own, answers
// at once, and logs a failure there itself.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Status show(std::string_view title, std::string_view body) = 0;
};

}  // namespace qelvory
