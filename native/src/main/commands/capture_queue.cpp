#include "commands/capture_queue.h"

#include <exception>
#include <fmt/format.h>

#include "core/log.h"

namespace qelvory {
namespace {

void run_request(const std::function<void()>& request) {
    try {
        request();
    } catch (const std::exception& e) {
        log_line(fmt::format("held request failed: {}", e.what()));
    }
}

}  // namespace

void CaptureQueue::run_or_hold(std::function<void()> request) {
    // While held requests are being carried out, a new one goes behind them.
    if (capturing_ || running_held_) {
        held_.push_back(std::move(request));
        return;
    }
    run_request(request);
}

void CaptureQueue::begin_capture() { capturing_ = true; }

void CaptureQueue::end_capture() {
    capturing_ = false;
    // Ended from inside a held request (a capture that answered at once): the loop below goes on.
    if (running_held_) return;
    run_held();
}

void CaptureQueue::run_held() {
    running_held_ = true;
    while (!capturing_ && !held_.empty()) {
        std::function<void()> next = std::move(held_.front());
        held_.pop_front();
        run_request(next);
    }
    running_held_ = false;
}

}  // namespace qelvory
