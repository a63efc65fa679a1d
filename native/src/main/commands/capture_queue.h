#pragma once
// One capture at a time, in the order the person asked for them. While a capture command
// (finish_selection, finish_gif) takes its pictures on a worker, a request that would put a
// window over the screen being captured is held here and carried out, in order, once that
// command has answered. Main thread only; no toolkit.
#include <cstddef>
#include <deque>
#include <functional>

namespace qelvory {

class CaptureQueue {
public:
    // Runs the request now when no capture runs and nothing is held, else holds it.
    void run_or_hold(std::function<void()> request);
    // A capture command starts: from now on requests are held.
    void begin_capture();
    // The capture has answered: the held requests run in order until one of them starts
    // another capture; the rest wait for that one.
    void end_capture();

    bool capturing() const { return capturing_; }
    size_t held() const { return held_.size(); }

private:
    void run_held();

    bool capturing_ = false;
    bool running_held_ = false;
    std::deque<std::function<void()>> held_;
};

}  // namespace qelvory
