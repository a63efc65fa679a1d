/*
 * Tests call_and_wait, which hands a function to a posting function and blocks until its value or
 * exception comes back. The WorkerPool tests check that a quick task is not queued behind a
 * blocked one, that no more tasks run at once than the pool has threads, with the rest started as
 * workers free up, and that a throwing task leaves its worker able to take the next. Blocker pins
 * a worker until its release promise is set.
 */
#include "shell/hand_off.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace qelvory {
namespace {

using namespace std::chrono_literals;
// Long enough for any loaded machine; a working pool answers at once.
constexpr auto DEADLINE = 10s;

// A task that runs until released, and says when it has started.
struct Blocker {
    std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::function<void()> task() {
        // The lambda holds its own shared copies, so it outlives the Blocker safely; each test
        // sets release before the pool goes out of scope, so the pinned worker can finish.
        return [started = started, released = released] {
            started->set_value();
            released.wait();
        };
    }
};

bool ready(const std::future<void>& f, std::chrono::milliseconds within) {
    return f.wait_for(within) == std::future_status::ready;
}

TEST(CallAndWait, TheCallRunsWhereItIsPostedAndItsResultOrErrorComesBack) {
    std::thread::id ran_on;
    // Each task gets a detached thread, so the call never runs on the test's thread.
    auto post_to_other_thread = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
    EXPECT_EQ(call_and_wait<int>(post_to_other_thread, [&] {
                  ran_on = std::this_thread::get_id();
                  return 42;
              }),
              42);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_THROW(call_and_wait<int>(post_to_other_thread, []() -> int { throw std::runtime_error("no display"); }),
                 std::runtime_error);
}

TEST(WorkerPool, AQuickTaskDoesNotWaitBehindASlowOne) {
    WorkerPool pool(3);
    // A worker that has already run a task and waits again.
    auto warm = std::make_shared<std::promise<void>>();
    pool.submit([warm] { warm->set_value(); });
    ASSERT_TRUE(ready(warm->get_future(), DEADLINE));

    Blocker slow;
    auto quick = std::make_shared<std::promise<void>>();
    pool.submit(slow.task());
    pool.submit([quick] { quick->set_value(); });
    EXPECT_TRUE(ready(quick->get_future(), DEADLINE));
    slow.release->set_value();
}

TEST(WorkerPool, NoMoreThanItsThreadsRunAtOnceAndTheRestRunInTurn) {
    WorkerPool pool(2);
    Blocker first, second;
    pool.submit(first.task());
    pool.submit(second.task());
    ASSERT_TRUE(ready(first.started->get_future(), DEADLINE));
    ASSERT_TRUE(ready(second.started->get_future(), DEADLINE));
    auto third = std::make_shared<std::promise<void>>();
    pool.submit([third] { third->set_value(); });
    auto third_ran = third->get_future();
    // The 200 ms wait only samples: it shows that no third task started within that time while
    // both workers were pinned.
    EXPECT_FALSE(ready(third_ran, 200ms)) << "a third thread ran";
    first.release->set_value();
    EXPECT_TRUE(ready(third_ran, DEADLINE));
    second.release->set_value();
}

TEST(WorkerPool, ATaskThatThrowsLeavesItsWorkerRunning) {
    WorkerPool pool(1);
    // On a one-thread pool, the next task can run only if that worker survives the throw.
    pool.submit([] { throw std::runtime_error("task failed on purpose"); });
    auto after = std::make_shared<std::promise<void>>();
    pool.submit([after] { after->set_value(); });
    EXPECT_TRUE(ready(after->get_future(), DEADLINE));
}

}  // namespace
}  // namespace qelvory
