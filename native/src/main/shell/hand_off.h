#pragma once
// Work handed between threads, with no toolkit in it: a call carried to the main thread and
// waited for, and the worker pool behind Shell::run_async. A toolkit shell supplies the post.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qelvory {

// Hands fn to `post` (which runs it on the main thread later) and waits for its result; what fn
// throws is thrown here. Never on the thread `post` hands to: it would wait for itself.
template <class T, class Post>
T call_and_wait(Post&& post, std::function<T()> fn) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    post([fn = std::move(fn), done] {
        try {
            done->set_value(fn());
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    return result.get();
}

// A small pool of long-lived workers. The state is shared with the threads so that the pool can
// be dropped while a slow task (an update download) still runs: the process end stops it.
class WorkerPool {
public:
    explicit WorkerPool(unsigned max_threads) : max_threads_(max_threads) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task on a worker; a task that throws is logged and the worker goes on.
    void submit(std::function<void()> task);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        unsigned idle = 0;
        bool stop = false;
    };
    static void worker(std::shared_ptr<State> s);

    const unsigned max_threads_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> threads_;
};

}  // namespace qelvory
