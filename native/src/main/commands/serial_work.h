#pragma once
// Work that must keep its order but not hold the main loop (the history commands, one after
// another, as a page sent them): tasks run one at a time, in the order posted, on the workers
// the given function starts. Posting never waits. Any thread; no toolkit.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qelvory {

class SerialWork : public std::enable_shared_from_this<SerialWork> {
public:
    using Starter = std::function<void(std::function<void()>)>;
    // run_async runs a task on some worker; this object must be held by a shared_ptr.
    explicit SerialWork(Starter run_async) : run_async_(std::move(run_async)) {}
    void post(std::function<void()> task);

private:
    void drain();

    Starter run_async_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool draining_ = false;
};

}  // namespace qelvory
