/*
 * Tests CaptureQueue and SerialWork. CaptureQueue runs a request at once when no capture is under
 * way, and otherwise holds it until end_capture. SerialWork runs posted tasks one at a time on
 * workers obtained from a starter. ManualPool keeps each started worker in a list, so the test
 * decides when workers run.
 */
#include "app/capture_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/serial_work.h"

namespace qelvory {
namespace {

TEST(CaptureQueue, RequestsRunAtOnceWhileNoCaptureRuns) {
    CaptureQueue q;
    int runs = 0;
    q.run_or_hold([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(q.held(), 0u);
}

TEST(CaptureQueue, HeldRequestsRunInOrderUntilOneStartsAnotherCapture) {
    CaptureQueue q;
    std::vector<std::string> ran;
    // A capture is begun first, so the requests below are held instead of run.
    q.begin_capture();
    q.run_or_hold([&] { ran.push_back("hotkey"); });
    q.run_or_hold([&] {
        ran.push_back("second capture");
        q.begin_capture();
    });
    q.run_or_hold([&] { ran.push_back("quit"); });
    EXPECT_TRUE(ran.empty());
    // Held requests run in order until one of them begins a new capture, so "quit" is still held
    // afterwards.
    q.end_capture();
    EXPECT_EQ(ran, (std::vector<std::string>{"hotkey", "second capture"}));
    EXPECT_EQ(q.held(), 1u);
    // A request that comes now goes behind the one still held.
    q.run_or_hold([&] { ran.push_back("tray show"); });
    // Ending the second capture releases "quit" and then "tray show", in the order they were held.
    q.end_capture();
    EXPECT_EQ(ran, (std::vector<std::string>{"hotkey", "second capture", "quit", "tray show"}));
    EXPECT_FALSE(q.capturing());
}

TEST(CaptureQueue, ACaptureThatAnswersAtOnceLetsTheRestGoOnInOrder) {
    // A held capture whose answer comes inside its own request (a selection too small to take).
    CaptureQueue q;
    std::vector<std::string> ran;
    q.begin_capture();
    // Inside its own request this capture begins and ends. "asked meanwhile" is held behind
    // "next", which was queued before end_capture ran, so it runs last.
    q.run_or_hold([&] {
        q.begin_capture();
        ran.push_back("small");
        q.run_or_hold([&] { ran.push_back("asked meanwhile"); });
        q.end_capture();
    });
    q.run_or_hold([&] { ran.push_back("next"); });
    q.end_capture();
    EXPECT_EQ(ran, (std::vector<std::string>{"small", "next", "asked meanwhile"}));
    EXPECT_EQ(q.held(), 0u);
}

TEST(CaptureQueue, AFailingRequestDoesNotStopTheOthers) {
    CaptureQueue q;
    int runs = 0;
    q.begin_capture();
    // The exception stays inside the queue, and the next held request still runs.
    q.run_or_hold([] { throw std::runtime_error("boom"); });
    q.run_or_hold([&] { ++runs; });
    q.end_capture();
    EXPECT_EQ(runs, 1);
}

// A worker pool the test runs by hand.
struct ManualPool {
    std::vector<std::function<void()>> tasks;
    SerialWork::Starter starter() {
        // Each start request is stored rather than run, so nothing runs until run_all.
        return [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
    }
    void run_all() {
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
            // Workers are taken front first, in the order they were started, and a task started
            // while draining is run in the same loop.
            tasks.erase(tasks.begin());
            t();
        }
    }
};

TEST(SerialWork, TasksRunOneAfterAnotherInTheOrderPostedAndPostingNeverWaits) {
    ManualPool pool;
    auto work = std::make_shared<SerialWork>(pool.starter());
    std::vector<int> ran;
    work->post([&] { ran.push_back(1); });
    work->post([&] {
        ran.push_back(2);
        work->post([&] { ran.push_back(4); });  // posted from a task: after those already waiting
    });
    work->post([&] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty());
    // Three posts start only one worker, because a worker is already pending.
    EXPECT_EQ(pool.tasks.size(), 1u) << "one worker at a time drains the queue";
    pool.run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    // Drained: the next post starts a worker again.
    work->post([&] { ran.push_back(5); });
    EXPECT_EQ(pool.tasks.size(), 1u);
    pool.run_all();
    EXPECT_EQ(ran.back(), 5);
}

TEST(SerialWork, AFailingTaskDoesNotStopTheOthers) {
    ManualPool pool;
    auto work = std::make_shared<SerialWork>(pool.starter());
    int runs = 0;
    // The thrown exception does not end the worker; the next task still runs.
    work->post([] { throw std::runtime_error("locked"); });
    work->post([&] { ++runs; });
    pool.run_all();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace qelvory
