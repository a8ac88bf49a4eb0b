// The board registry on its own: ids, window attachments, presentation drain, stops.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "boards/BoardHost.hpp"

using Velmoradin::BoardHost;

// Ids count up from 1 and a destroyed board leaves a gap: with 1 and 2 handed out and 2 destroyed,
// the next board is 3. An old id held by a script or a window can therefore not come to mean
// another board.
TEST(BoardHost, IdsAreNeverReused) {
    BoardHost host;
    EXPECT_EQ(host.createBoard()->getId(), 1u);
    EXPECT_EQ(host.createBoard()->getId(), 2u);
    EXPECT_EQ(host.getBoard(2)->getName(), "board:2");
    EXPECT_EQ(host.getBoard(2)->getEngine().getLabel(), "board:2");
    EXPECT_TRUE(host.destroyBoard(2));
    EXPECT_FALSE(host.destroyBoard(2));
    EXPECT_EQ(host.createBoard()->getId(), 3u);
}

TEST(BoardHost, WindowAttachmentsKeepDrawingOrder) {
    BoardHost host;
    const auto a = host.createBoard()->getId();
    const auto b = host.createBoard()->getId();
    std::vector<std::pair<std::uint32_t, const void*>> detached;
    host.boardDetachedCallback = [&](std::uint32_t window, const void* scope) { detached.emplace_back(window, scope); };

    EXPECT_FALSE(host.attachBoardToWindow(99, 1, {})) << "no such board";
    EXPECT_TRUE(host.attachBoardToWindow(a, 1, {}));
    EXPECT_TRUE(host.attachBoardToWindow(b, 1, {}));
    // Attaching a board to the window it is already on replaces its entry instead of adding a
    // second one. The list goes from a, b to b, a, and a takes the new offset (5, 6).
    EXPECT_TRUE(host.attachBoardToWindow(a, 1, {5, 6}));
    auto list = host.getWindowAttachments(1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].boardId, b);
    EXPECT_EQ(list[1].boardId, a) << "re-attaching moves a board to the end";
    EXPECT_EQ(list[1].offset, Point(5, 6));

    // A board is on one window at a time, so attaching b to window 2 also takes it off window 1,
    // where a alone remains.
    EXPECT_TRUE(host.attachBoardToWindow(b, 2, {}));
    EXPECT_EQ(host.getWindowAttachments(1).size(), 1u);
    EXPECT_EQ(host.getBoardWindow(b), 2u);

    EXPECT_TRUE(host.detachBoardFromWindow(a));
    EXPECT_FALSE(host.detachBoardFromWindow(a));
    // Up to here a was attached again to the same window, b moved to another one, and the second
    // detach of a was refused. None of these called back; the single entry comes from the detach
    // that succeeded.
    ASSERT_EQ(detached.size(), 1u) << "only a real detach calls back";
    EXPECT_EQ(detached[0].first, 1u);
    // The scope handed to the callback is the address of the board's scripting object, which
    // serves as an identity to compare.
    EXPECT_EQ(detached[0].second, &host.getBoard(a)->getScripting());
    EXPECT_TRUE(host.getWindowAttachments(1).empty());

    EXPECT_TRUE(host.detachWindow(2));
    EXPECT_FALSE(host.getBoardWindow(b).has_value());
    EXPECT_EQ(detached.size(), 1u) << "forgetting a window calls nobody";
}

TEST(BoardHost, PresentationDrainRotatesAndStopsWhenIdle) {
    BoardHost host;
    for (int i = 0; i < 3; ++i) host.createBoard();
    std::chrono::nanoseconds budget = std::chrono::seconds(1);
    EXPECT_EQ(host.processPresentationTasks(budget), 0u) << "empty queues: one pass and done";

    int ran = 0;
    for (int i = 0; i < 40; ++i) host.getBoard(2)->getScripting().enqueueProcessThreadTask([&] { ++ran; });
    // One call keeps going while budget is left and the queue has tasks, so a single board's 40
    // tasks all run here.
    EXPECT_EQ(host.processPresentationTasks(budget), 40u);
    EXPECT_EQ(ran, 40);

    // Each call's budget is spent by the first task it runs: the boards take turns.
    std::vector<std::uint32_t> order;
    for (std::uint32_t id = 1; id <= 3; ++id) {
        for (int i = 0; i < 2; ++i) {
            host.getBoard(id)->getScripting().enqueueProcessThreadTask([&order, id] {
                order.push_back(id);
                // The sleep makes each task outlast the one-nanosecond budget used below, so that
                // a call runs one task and then stops.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            });
        }
    }
    // Six calls run the six tasks. The host has to remember between calls whose turn is next: if
    // each call began again at board 1, the order would be 1, 1, 2, 2, 3, 3.
    for (int call = 0; call < 6; ++call) {
        std::chrono::nanoseconds tiny{1};
        host.processPresentationTasks(tiny);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3, 1, 2, 3}));
    std::chrono::nanoseconds none{0};
    EXPECT_EQ(host.processPresentationTasks(none), 0u);
}

TEST(BoardHost, StopsCompleteAfterTheThreadEnds) {
    BoardHost host;
    // This board takes id 1, so the one stopped and destroyed below is board 2, the id looked up
    // at the end.
    host.createBoard();
    std::vector<std::string> outcomes;
    const auto record = [&](Orvek::Scripting::AsyncResult r) { outcomes.push_back(r.ok ? "ok" : r.error); };
    // For an unknown id the callback runs before stopBoard returns: the outcome is checked without
    // any call to finishBoardStops.
    host.stopBoard(42, false, record);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], "Board not found");

    auto* board = host.createBoard();
    ASSERT_TRUE(board->start(nullptr));  // no scripts: the thread waits for its stop request
    EXPECT_TRUE(board->start(nullptr)) << "a running board answers true";
    EXPECT_TRUE(host.postToBoard(board->getId(), "x", "1")) << "the board thread runs";
    // The second argument asks for the board to be destroyed once it has stopped. With false, as
    // in the tests below, the board stays registered and can be started again.
    host.stopBoard(board->getId(), true, record);
    EXPECT_FALSE(board->start(nullptr)) << "stopping: no restart";
    EXPECT_FALSE(host.postToBoard(board->getId(), "x", "1"));
    // A stop is finished by polling: finishBoardStops has to be called until the board thread has
    // ended and the callback has run. The outcomes vector has no lock, so it relies on the
    // callback running on this thread.
    while (outcomes.size() < 2) {
        host.finishBoardStops();
        std::this_thread::yield();
    }
    EXPECT_EQ(outcomes[1], "ok");
    EXPECT_EQ(host.getBoard(2), nullptr) << "destroyed after its stop";

    std::string error;
    // The exception is caught inside the thread, since one that left the thread function would
    // terminate the program. The join comes before error is read, so the write is complete by
    // then.
    std::thread([&] {
        try {
            host.runHereOnProcessThread([] {});
        } catch (const std::logic_error& e) {
            error = e.what();
        }
    }).join();
    EXPECT_EQ(error, "Presentation operation called outside the process thread");
}

// A stopped board keeps its window attachment (it is drawn again once started); only the
// input it held there is let go, once.
TEST(BoardHost, AStoppedBoardKeepsItsWindowAndLetsItsInputGo) {
    std::vector<std::pair<std::uint32_t, const void*>> released;  // outlives the host, which calls back
    BoardHost host;
    host.createBoard();
    auto* board = host.createBoard();
    host.boardDetachedCallback = [&](std::uint32_t window, const void* scope) { released.emplace_back(window, scope); };
    ASSERT_TRUE(host.attachBoardToWindow(board->getId(), 3, Point(1, 2)));
    ASSERT_TRUE(board->start(nullptr));
    bool stopped = false;
    host.stopBoard(board->getId(), false, [&](Orvek::Scripting::AsyncResult r) { stopped = r.ok; });
    while (!stopped) {
        host.finishBoardStops();
        std::this_thread::yield();
    }
    EXPECT_EQ(host.getBoardWindow(board->getId()), std::optional<std::uint32_t>(3));
    ASSERT_EQ(host.getWindowAttachments(3).size(), 1u);
    EXPECT_EQ(host.getWindowAttachments(3)[0].offset, Point(1, 2));
    // The callback ran although the window still lists the board. For a stop it means that held
    // input is let go, not that the attachment is gone, so a handler must not take the board off
    // its window.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], (std::pair<std::uint32_t, const void*>{3, &board->getScripting()}));
    ASSERT_TRUE(board->start(nullptr)) << "started again, still on its window";
    EXPECT_EQ(host.getBoardWindow(board->getId()), std::optional<std::uint32_t>(3));
}

TEST(BoardHost, PendingStopsAtShutdownReportApplicationClosing) {
    // Declared outside the block because the callback runs while the host is being destroyed at
    // the closing brace. finishBoardStops is not called here, so the stop is still pending at that
    // point and the destructor has to answer it.
    std::vector<std::string> outcomes;
    {
        BoardHost host;
        auto* board = host.createBoard();
        ASSERT_TRUE(board->start(nullptr));
        host.stopBoard(board->getId(), false, [&](Orvek::Scripting::AsyncResult r) { outcomes.push_back(r.error); });
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"Application is closing"}));
}

TEST(BoardHost, MessagesWaitingForABoardAreBounded) {
    using Velmoradin::Mailbox;
    BoardHost host;
    auto* board = host.createBoard();
    const auto id = board->getId();
    ASSERT_TRUE(board->start(nullptr));  // no script thread: nothing takes messages off
    // The loop condition allows one message more than the limit. A queue without a limit would
    // then end at MaxMessages + 1 and fail the check, instead of looping on.
    std::size_t accepted = 0;
    while (accepted <= Mailbox::MaxMessages && host.postToBoard(id, "x", "1")) ++accepted;
    EXPECT_EQ(accepted, Mailbox::MaxMessages) << "a full queue refuses the next message";
    EXPECT_FALSE(host.postToBoard(id, "x", "1"));

    // Stopping clears the queue, and every message gives its place back.
    board->stop();
    EXPECT_EQ(board->mailbox.waiting(), 0u);
    ASSERT_TRUE(board->start(nullptr));
    EXPECT_TRUE(host.postToBoard(id, "x", "1"));

    // The payload bytes are bounded as well: two halves fit, one byte more does not.
    board->stop();
    ASSERT_TRUE(board->start(nullptr));
    // A refused message takes no room: after this one, which is a single byte over the limit, the
    // two halves still fit.
    EXPECT_FALSE(host.postToBoard(id, "x", std::string(Mailbox::MaxBytes + 1, '7')));
    const std::string half(Mailbox::MaxBytes / 2, '7');
    EXPECT_TRUE(host.postToBoard(id, "x", half));
    EXPECT_TRUE(host.postToBoard(id, "x", half));
    EXPECT_FALSE(host.postToBoard(id, "x", "1"));
    board->stop();
}

// Senders queue without the registry's lock; the board's destruction waits for those
// still queueing and refuses the rest.
TEST(BoardHost, MessagesRacingABoardsDestructionAreRefusedCleanly) {
    BoardHost host;
    auto* board = host.createBoard();
    const auto id = board->getId();
    ASSERT_TRUE(board->start(nullptr));
    std::atomic<int> accepted{0};
    std::atomic<bool> destroyed{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
        senders.emplace_back([&] {
            const std::string payload = "{\"p\":\"" + std::string(40, 'p') + "\"}";
            while (!destroyed.load()) {
                if (host.postToBoard(id, "x", payload)) ++accepted;
            }
        });
    }
    while (accepted.load() < 100) std::this_thread::yield();
    EXPECT_TRUE(host.destroyBoard(id));
    // Set only after destroyBoard has returned, so the senders go on posting during the
    // destruction and for a moment after it. They are joined before the locals they capture by
    // reference go out of scope.
    destroyed = true;
    for (auto& sender : senders) sender.join();
    EXPECT_FALSE(host.postToBoard(id, "x", "1"));
    EXPECT_EQ(host.getBoard(id), nullptr);
}
