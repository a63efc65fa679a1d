/*
 * Tests CaptureQueue. Requests run at once while no capture is under way and are held while one
 * is. Held requests run in order at end_capture until one of them begins another capture. A
 * request that throws does not stop the rest.
 */
#include "commands/capture_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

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
    q.begin_capture();
    q.run_or_hold([&] { ran.push_back("hotkey"); });
    q.run_or_hold([&] {
        ran.push_back("second capture");
        q.begin_capture();
    });
    q.run_or_hold([&] { ran.push_back("quit"); });
    EXPECT_TRUE(ran.empty());
    // Draining stops after "second capture" begins a capture, leaving "quit" held.
    q.end_capture();
    EXPECT_EQ(ran, (std::vector<std::string>{"hotkey", "second capture"}));
    EXPECT_EQ(q.held(), 1u);
    // A request that comes now goes behind the one still held.
    q.run_or_hold([&] { ran.push_back("tray show"); });
    q.end_capture();
    EXPECT_EQ(ran, (std::vector<std::string>{"hotkey", "second capture", "quit", "tray show"}));
    EXPECT_FALSE(q.capturing());
}

TEST(CaptureQueue, ACaptureThatAnswersAtOnceLetsTheRestGoOnInOrder) {
    // A held capture whose answer comes inside its own request (a selection too small to take).
    CaptureQueue q;
    std::vector<std::string> ran;
    q.begin_capture();
    q.run_or_hold([&] {
        // Inside its own request a capture begins and ends. "asked meanwhile" is held behind
        // "next", so it runs last.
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
    // The exception is contained, and the request after it still runs.
    q.run_or_hold([] { throw std::runtime_error("boom"); });
    q.run_or_hold([&] { ++runs; });
    q.end_capture();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace qelvory
