/*
 * Checks that SerialWork runs posted tasks one at a time in the order they were posted, starting
 * at most one worker through its Starter while its queue is not empty and starting a new one after
 * the queue drains. ManualPool keeps each started worker instead of running it, so the test
 * decides when the work happens and can count the starts.
 */
#include "commands/serial_work.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qelvory {
namespace {

// A worker pool the test runs by hand.
struct ManualPool {
    std::vector<std::function<void()>> tasks;
    // The starter holds this, so the pool must outlive every SerialWork built from it.
    SerialWork::Starter starter() {
        return [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
    }
    void run_all() {
        // Runs in first-in order and keeps going until the list is empty, including tasks added
        // while it runs.
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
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
        // Task 4 is posted while 3 is still waiting, so it runs after 3: the order is 1, 2, 3, 4.
        work->post([&] { ran.push_back(4); });  // posted from a task: after those already waiting
    });
    work->post([&] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty());
    // Three posts but one started worker: posting while a drain is pending only adds to the queue.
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
    // The throw does not escape run_all, and the task after it still runs once.
    work->post([] { throw std::runtime_error("locked"); });
    work->post([&] { ++runs; });
    pool.run_all();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace qelvory
