#pragma once
// Which events each window's page listens for, and the events that a window created after start
// keeps for its new page until the page listens for them. No toolkit: the shell sends the
// scripts where this says, and the clock is given so that the hold's time can be tested.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelvory {

class PageEvents {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    // An event made ready for a page; shared, since a frame is megabytes of text.
    using Script = std::shared_ptr<const std::string>;

    explicit PageEvents(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

    // A window from its creation to its destruction. Events go out in the order the windows were opened.
    void open(std::string_view label);
    void close(std::string_view label);

    // For `span`, an event the window's page does not listen for yet waits and goes out when the
    // page listens for that name. A page's listen messages may come after its load has finished,
    // so the wait is bounded by time; when it ends, what still waits is dropped.
    void hold(std::string_view label, std::chrono::milliseconds span);

    // The page now listens for `event`; returns what was held for it, in the order it was emitted.
    std::vector<Script> listen(std::string_view label, const std::string& event);
    void unlisten(std::string_view label, std::string_view event);
    // A new page in the window (its load started, its web process ended) listens for nothing yet.
    void clear_listens(std::string_view label);

    // Whether the event would reach any window now: a page that listens, or a window that holds.
    bool wanted(std::string_view event);
    // The windows whose pages listen for the event, in opening order: send it to them now.
    // Windows that hold and do not listen keep it.
    std::vector<std::string> route(std::string_view event, const Script& script);

    // Ends the holds whose time is up; returns when the next one still running ends.
    std::optional<TimePoint> end_due_holds();

private:
    struct Window {
        std::string label;
        std::set<std::string, std::less<>> listened;
        std::optional<TimePoint> hold_until;
        std::vector<std::pair<std::string, Script>> held;
    };
    Window* find(std::string_view label);
    // Whether the window still holds at `now`; a hold whose time is up ends here.
    static bool holding(Window& w, TimePoint now);

    Clock clock_;
    std::vector<Window> windows_;
};

}  // namespace qelvory
