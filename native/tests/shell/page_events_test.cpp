#include "shell/page_events.h"

#include <gtest/gtest.h>

namespace qelvory {
namespace {

using namespace std::chrono_literals;
using Labels = std::vector<std::string>;

PageEvents::Script script(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::vector<std::string> texts(const std::vector<PageEvents::Script>& scripts) {
    std::vector<std::string> out;
    for (const auto& s : scripts) out.push_back(*s);
    return out;
}

// The shell's three windows, opened in the program's order, over a clock the test moves.
class PageEventsTest : public ::testing::Test {
protected:
    PageEvents::TimePoint now{};
    PageEvents events{[this] { return now; }};
    void SetUp() override {
        for (const char* label : {"main", "overlay", "editor"}) events.open(label);
    }
};

TEST_F(PageEventsTest, AnEventGoesOnlyToThePagesThatListenForItInTheOrderTheWindowsOpened) {
    events.listen("editor", "qelvory:new-snap");
    events.listen("main", "qelvory:new-snap");
    events.listen("overlay", "qelvory:frozen");
    EXPECT_EQ(events.route("qelvory:new-snap", script("a")), (Labels{"main", "editor"}));
    EXPECT_TRUE(events.wanted("qelvory:frozen"));
    EXPECT_FALSE(events.wanted("qelvory:gif-start"));
    EXPECT_TRUE(events.route("qelvory:gif-start", script("b")).empty());

    events.unlisten("main", "qelvory:new-snap");
    EXPECT_EQ(events.route("qelvory:new-snap", script("c")), (Labels{"editor"}));
    // A new page in the window listens for nothing until it says so.
    events.clear_listens("editor");
    EXPECT_FALSE(events.wanted("qelvory:new-snap"));
    // A window opened again comes after the others, with no listens of its old page.
    events.listen("main", "qelvory:new-snap");
    events.close("main");
    events.open("main");
    EXPECT_FALSE(events.wanted("qelvory:new-snap"));
    events.listen("main", "qelvory:new-snap");
    events.listen("editor", "qelvory:new-snap");
    EXPECT_EQ(events.route("qelvory:new-snap", script("d")), (Labels{"editor", "main"}));
    // Listens of a window that is not there go nowhere.
    EXPECT_TRUE(events.listen("nowhere", "qelvory:new-snap").empty());
}

TEST_F(PageEventsTest, AHoldingWindowKeepsEachEventUntilItsPageListensForThatName) {
    events.listen("main", "qelvory:edit");
    events.hold("editor", 15000ms);
    EXPECT_TRUE(events.wanted("qelvory:edit"));
    EXPECT_TRUE(events.wanted("qelvory:gif-start"));  // only the holding window would take it
    EXPECT_EQ(events.route("qelvory:edit", script("one")), (Labels{"main"}));
    events.route("qelvory:gif-start", script("other"));
    events.route("qelvory:edit", script("two"));

    now += 14999ms;
    EXPECT_EQ(texts(events.listen("editor", "qelvory:edit")), (std::vector<std::string>{"one", "two"}));
    // Listened names now go straight to the page, and nothing goes twice.
    EXPECT_EQ(events.route("qelvory:edit", script("three")), (Labels{"main", "editor"}));
    EXPECT_TRUE(events.listen("editor", "qelvory:edit").empty());

    // At the end of the hold what still waits is dropped, and nothing more is kept.
    now += 1ms;
    EXPECT_FALSE(events.wanted("qelvory:gif-start"));
    events.route("qelvory:gif-start", script("late"));
    EXPECT_TRUE(events.listen("editor", "qelvory:gif-start").empty());
}

TEST_F(PageEventsTest, AHoldEndsAtItsTimeAndAWindowOpenedAgainHoldsForItsOwnTime) {
    events.hold("editor", 15000ms);
    EXPECT_EQ(events.end_due_holds(), PageEvents::TimePoint{} + 15000ms);
    events.route("qelvory:edit", script("before"));

    // Closed and made again meanwhile: the new window's hold runs from its own start.
    now += 5000ms;
    events.close("editor");
    events.open("editor");
    events.hold("editor", 15000ms);
    now += 10000ms;
    EXPECT_EQ(events.end_due_holds(), PageEvents::TimePoint{} + 20000ms);
    events.route("qelvory:edit", script("after"));
    EXPECT_EQ(texts(events.listen("editor", "qelvory:edit")), (std::vector<std::string>{"after"}));

    now += 5000ms;
    events.route("qelvory:gif-start", script("dropped"));
    EXPECT_EQ(events.end_due_holds(), std::nullopt);
    EXPECT_TRUE(events.listen("editor", "qelvory:gif-start").empty());
}

}  // namespace
}  // namespace qelvory
