/*
 * Tasks wait in a queue under one lock, and at most one drain loop runs at a time. A post that
 * finds no loop running starts one on a worker; later posts only append to the queue.
 */
#include "commands/serial_work.h"

#include <exception>
#include <fmt/format.h>

#include "core/log.h"

namespace qelvory {

void SerialWork::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (draining_) return;
        draining_ = true;
    }
    // The captured shared_ptr keeps this object alive until the loop empties the queue.
    run_async_([self = shared_from_this()] { self->drain(); });
}

void SerialWork::drain() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                draining_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            log_line(fmt::format("background task failed: {}", e.what()));
        }
    }
}

}  // namespace qelvory
