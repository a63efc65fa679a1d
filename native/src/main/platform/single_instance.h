#pragma once
#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/second_instance_payload.h"

namespace qelvory {

enum class InstanceRole {
    Primary,      // this copy runs and listens for later copies
    HandedOver,   // a running copy took our start; exit with 0 now
    Independent,  // a copy holds the lock but answers nobody: run without a guard
};

// What the running copy does with a later copy's start. A handler of three arguments is given
// `handled`, to be called once on the main loop when the start has been carried out, perhaps
// later (while a capture runs): the later copy waits until then where the system lets it (Linux).
// A handler of two arguments has carried the start out when it returns.
class SecondInstanceHandler {
public:
    using Args = std::vector<std::string>;
    using Handled = std::function<void()>;

    SecondInstanceHandler() = default;
    SecondInstanceHandler(std::nullptr_t) {}
    template <class F>
        requires std::invocable<F&, const Args&, const std::string&, Handled>
    SecondInstanceHandler(F f) : full_(std::move(f)) {}
    template <class F>
        requires(std::invocable<F&, const Args&, const std::string&> &&
                 !std::invocable<F&, const Args&, const std::string&, Handled>)
    SecondInstanceHandler(F f)
        : full_([f = std::move(f)](const Args& args, const std::string& cwd, Handled handled) mutable {
              f(args, cwd);
              handled();
          }) {}

    explicit operator bool() const { return bool(full_); }
    void operator()(const Args& args, const std::string& cwd, Handled handled) const {
        full_(args, cwd, std::move(handled));
    }
    // Where the answer cannot wait: carried out as far as it goes now.
    void operator()(const Args& args, const std::string& cwd) const { full_(args, cwd, [] {}); }

private:
    std::function<void(const Args&, const std::string&, Handled)> full_;
};

class SingleInstanceGuard {
public:
    virtual ~SingleInstanceGuard() = default;
    // Must run before any window exists. The handler is called on the main loop.
    virtual Result<InstanceRole> acquire(const std::string& identifier, const std::vector<std::string>& argv,
                                         SecondInstanceHandler handler) = 0;
};

// Marks the hand-over message; its payload is encode_second_instance_payload's text.
inline constexpr unsigned SECOND_INSTANCE_COPYDATA_ID = 1542;

}  // namespace qelvory
