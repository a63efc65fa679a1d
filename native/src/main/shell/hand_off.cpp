#include "shell/hand_off.h"

#include <string>

#include "core/log.h"

namespace qelvory {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->cv.notify_all();
    for (std::thread& t : threads_) t.detach();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(task));
        // Idle workers already woken for earlier tasks still count as idle until they run: a
        // new thread is due whenever the queue holds more tasks than idle workers to take them,
        // or a quick command would wait behind an update download.
        if (threads_.size() < max_threads_ && state_->idle < state_->queue.size())
            threads_.emplace_back(worker, state_);
    }
    state_->cv.notify_one();
}

void WorkerPool::worker(std::shared_ptr<State> s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        ++s->idle;
        s->cv.wait(lock, [&] { return s->stop || !s->queue.empty(); });
        --s->idle;
        if (s->stop) return;
        std::function<void()> task = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            log_line(std::string("background task failed: ") + e.what());
        } catch (...) {
            log_line("background task failed");
        }
        lock.lock();
    }
}

}  // namespace qelvory
