/*
 * Keeps, per window in opening order, the event names its page listens for and, during a timed
 * hold, the scripts routed to it before it listened. `route` sends to listeners and buffers for
 * holders, and `listen` drains the buffered scripts of the name it registers. Holds expire lazily
 * inside `holding`, which `listen`, `wanted`, `route` and `end_due_holds` all call.
 */
#include "shell/page_events.h"

#include <algorithm>

namespace qelvory {

PageEvents::Window* PageEvents::find(std::string_view label) {
    for (Window& w : windows_)
        if (w.label == label) return &w;
    return nullptr;
}

// Expiry happens here as a side effect: with a 500 ms hold from t=0, t=499 returns true, and t=500
// drops the held scripts and clears the hold.
bool PageEvents::holding(Window& w, TimePoint now) {
    if (!w.hold_until) return false;
    if (now < *w.hold_until) return true;
    w.hold_until.reset();
    w.held.clear();
    return false;
}

void PageEvents::open(std::string_view label) {
    // Reopening a label discards its old listens and held scripts and moves it to the end of the
    // opening order.
    close(label);
    windows_.push_back(Window{std::string(label), {}, std::nullopt, {}});
}

void PageEvents::close(std::string_view label) {
    std::erase_if(windows_, [&](const Window& w) { return w.label == label; });
}

void PageEvents::hold(std::string_view label, std::chrono::milliseconds span) {
    if (Window* w = find(label)) w->hold_until = clock_() + span;
}

std::vector<PageEvents::Script> PageEvents::listen(std::string_view label, const std::string& event) {
    Window* w = find(label);
    if (!w) return {};
    w->listened.insert(event);
    std::vector<Script> due;
    // The listen is recorded even when no hold runs; then nothing is returned.
    if (!holding(*w, clock_())) return due;
    // Scripts for other names stay held, in their emitted order.
    std::vector<std::pair<std::string, Script>> rest;
    for (auto& held : w->held) {
        if (held.first == event)
            due.push_back(std::move(held.second));
        else
            rest.push_back(std::move(held));
    }
    w->held = std::move(rest);
    return due;
}

void PageEvents::unlisten(std::string_view label, std::string_view event) {
    if (Window* w = find(label)) {
        if (auto it = w->listened.find(event); it != w->listened.end()) w->listened.erase(it);
    }
}

void PageEvents::clear_listens(std::string_view label) {
    if (Window* w = find(label)) w->listened.clear();
}

bool PageEvents::wanted(std::string_view event) {
    const TimePoint now = clock_();
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](Window& w) { return w.listened.contains(event) || holding(w, now); });
}

std::vector<std::string> PageEvents::route(std::string_view event, const Script& script) {
    const TimePoint now = clock_();
    std::vector<std::string> to;
    for (Window& w : windows_) {
        // A window that listens takes the event now, so it is never also held there.
        if (w.listened.contains(event))
            to.push_back(w.label);
        else if (holding(w, now))
            w.held.emplace_back(std::string(event), script);
    }
    return to;
}

std::optional<PageEvents::TimePoint> PageEvents::end_due_holds() {
    const TimePoint now = clock_();
    std::optional<TimePoint> next;
    for (Window& w : windows_)
        if (holding(w, now) && (!next || *w.hold_until < *next)) next = w.hold_until;
    return next;
}

}  // namespace qelvory
