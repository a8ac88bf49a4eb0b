// The screenshot queue's bookkeeping: cancellation order, closed windows, callbacks that
// throw, and the names it refuses.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "compositor/ScreenshotQueue.hpp"

using Velmoradin::ScreenshotQueue;

namespace {

ScreenshotQueue::Request request(std::vector<std::string>& log, const std::string& name, bool throws = false) {
    return {name, false, [&log, name, throws](bool ok, const std::string&, const std::string& error, int, int) {
                log.push_back(name + (ok ? " ok" : " " + error));
                if (throws) throw std::runtime_error("boom");
            }};
}

}  // namespace

TEST(ScreenshotQueue, CancelFailsTheRequestInFlightFirstThenThePendingOnesInOrder) {
    std::vector<std::string> log;
    ScreenshotQueue queue;
    queue.push(1, request(log, "a", true));
    queue.push(1, request(log, "b"));
    queue.push(1, request(log, "c"));
    queue.push(2, request(log, "other"));
    queue.startInFlight(1, queue.takePending(1));
    queue.cancel(1, "gone", true);
    // The throwing callback is logged and the rest are still called.
    EXPECT_EQ(log, (std::vector<std::string>{"a gone", "b gone", "c gone"}));
    EXPECT_FALSE(queue.hasPending(1));
    EXPECT_FALSE(queue.hasInFlight(1));
    EXPECT_FALSE(queue.accepts(1));
    EXPECT_TRUE(queue.accepts(2));

    // Clean-up fails what is left and refuses everything until reopened.
    queue.close();
    EXPECT_EQ(log.back(), "other Window closed during screenshot capture");
    EXPECT_FALSE(queue.accepts(2));
    EXPECT_FALSE(queue.accepts(3));
    queue.reopen();
    EXPECT_TRUE(queue.accepts(1));

    // Completing a window with nothing in flight does nothing.
    queue.complete(1, true, "/ram/screenshot/x", {}, 1, 1);
    EXPECT_EQ(log.size(), 4u);
}

TEST(ScreenshotQueue, NamesWithSlashesDotsOrNulAreRefused) {
    for (const std::string& bad : std::vector<std::string>{"a/b", "/", "..", "x..y", std::string("a\0b", 3)}) {
        EXPECT_FALSE(Velmoradin::screenshotNameError(bad).empty()) << bad;
    }
    for (const std::string good : {"shot1", "5", "a.b", ".hidden", "spaces ok"}) {
        EXPECT_EQ(Velmoradin::screenshotNameError(good), "") << good;
    }
}
