/*
 * Keeps the registry of boards, runs their presentation work on the process thread, carries
 * messages to boards and to the host, and stops boards in steps. One mutex guards the board map
 * and the two window maps, which mirror each other: a board sits in at most one window, and a
 * window lists its boards with their offsets. A stop takes two calls: stopBoard asks and queues a
 * completion, and a later finishBoardStops ends the stop, destroys the board if asked and runs the
 * completion. stopAll does the whole job at once and blocks until it is done.
 */
#include "boards/BoardHost.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

namespace Velmoradin {
namespace {

constexpr const char* OutsideProcessThread = "Presentation operation called outside the process thread";
constexpr const char* BoardNotFound = "Board not found";
constexpr const char* ApplicationClosing = "Application is closing";
// The cap for one visit to a board, so that a board with a long queue cannot spend the whole
// budget before the others get a turn.
constexpr std::uint64_t TasksPerBoardTurn = 16;
constexpr const char* BoardFailedEvent = "boardFailed";

// {"board": id, "bootstrap": path}, the value of the host's "boardFailed" event.
std::string boardFailedJson(std::uint32_t id, const std::string& path) {
    std::string json = "{\"board\":" + std::to_string(id) + ",\"bootstrap\":\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"}";
}

// A stopped board keeps its window: it draws nothing while stopped (its presentation is
// emptied) and is drawn again once started. Only the input it holds there is let go.
void releaseWindowInput(BoardHost& host, BoardRuntime& board) {
    const std::optional<std::uint32_t> window = host.getBoardWindow(board.getId());
    if (window && host.boardDetachedCallback) host.boardDetachedCallback(*window, &board.getScripting());
}

}  // namespace

// Counted up before use, so the first host gets 1 and the 0 in an empty LastDoor matches no host.
std::atomic<std::uint64_t> BoardHost::lastSerial{0};

BoardHost::BoardHost() : serial(++lastSerial), processThread(std::this_thread::get_id()) {}

BoardHost::~BoardHost() { stopAll(); }

BoardRuntime* BoardHost::createBoard() {
    std::lock_guard lock(mutex);
    const std::uint32_t id = nextBoardId++;
    auto board = std::make_unique<BoardRuntime>(id);
    // May be called from any thread and even under `mutex`, because wakeProcessThread only reads
    // processBoard and takes no registry lock.
    board->getScripting().setProcessThreadWakeCallback([this] { wakeProcessThread(); });
    BoardRuntime* raw = board.get();
    boards.emplace(id, std::move(board));
    return raw;
}

// The lock covers the lookup, not the use of the result: the pointer holds only until destroyBoard
// or stopAll takes the board out.
BoardRuntime* BoardHost::getBoard(std::uint32_t id) {
    std::lock_guard lock(mutex);
    const auto found = boards.find(id);
    return found == boards.end() ? nullptr : found->second.get();
}

std::vector<std::uint32_t> BoardHost::listBoards() {
    std::lock_guard lock(mutex);
    std::vector<std::uint32_t> ids;
    ids.reserve(boards.size());
    for (const auto& entry : boards) ids.push_back(entry.first);
    return ids;
}

std::vector<BoardHost::BoardAttachment> BoardHost::getWindowAttachments(std::uint32_t windowId) {
    std::lock_guard lock(mutex);
    const auto found = windowAttachments.find(windowId);
    return found == windowAttachments.end() ? std::vector<BoardAttachment>{} : found->second;
}

std::optional<std::uint32_t> BoardHost::getBoardWindow(std::uint32_t boardId) {
    std::lock_guard lock(mutex);
    const auto found = boardWindows.find(boardId);
    if (found == boardWindows.end()) return std::nullopt;
    return found->second;
}

// The board must exist by now: an unknown id stores null, and wakeProcessThread then does nothing
// until this is called again.
void BoardHost::setHostBoardId(std::uint32_t id) {
    hostBoardId = id;
    processBoard = getBoard(id);
}

void BoardHost::wakeProcessThread() {
    if (BoardRuntime* board = processBoard.load()) board->getEngine().wake();
}

void BoardHost::setHostScripting(Orvek::Scripting* scripting) {
    std::lock_guard lock(mutex);
    hostScripting = scripting;
}

bool BoardHost::postToBoard(std::uint32_t boardId, std::string_view eventName, std::string_view jsonText) {
    // The door a thread last posted through, kept so that a run of messages to one board
    // takes neither the registry's lock nor its map. Ids are never reused within a host,
    // so a door found once stays that board's; its board is null once destroyed.
    struct LastDoor {
        std::uint64_t host = 0;
        std::uint32_t board = 0;
        std::shared_ptr<BoardRuntime::Door> door;
    };
    thread_local LastDoor last;
    // The serial is compared too, since two hosts may each have a board with the same id and a
    // thread may post to both.
    if (last.host != serial || last.board != boardId) {
        std::lock_guard lock(mutex);
        const auto found = boards.find(boardId);
        if (found == boards.end()) return false;
        last = {serial, boardId, found->second->door};
    }
    const std::shared_ptr<BoardRuntime::Door>& door = last.door;
    // Shared, so several threads can post to one board at the same time.
    std::shared_lock gate(door->mutex);
    BoardRuntime* board = door->board;
    if (!board || board->isStopRequested()) return false;
    if (!board->isThreadActive() && !board->getScripting().isScriptThreadRunning()) return false;
    // A message to the caller's own context runs its listeners at once, so that one is
    // delivered after the door is let go (a listener may post again). The context outlives
    // that: the board is not destroyed while its own script thread runs.
    if (board->getScripting().isScriptThread()) {
        const auto keep = last.door;  // the listeners' own posts may replace `last`
        gate.unlock();
        return board->mailbox.post(board->getScripting(), eventName, jsonText, true);
    }
    return board->mailbox.post(board->getScripting(), eventName, jsonText, false);
}

bool BoardHost::postToHost(std::string_view eventName, std::string_view jsonText) {
    Orvek::Scripting* target = nullptr;
    {
        std::lock_guard lock(mutex);
        if (!hostScripting || !hostScripting->isScriptThreadRunning()) return false;
        target = hostScripting;
        // Posted while `mutex` is held, so setHostScripting cannot replace the target halfway
        // through.
        if (!target->isScriptThread()) return hostMailbox.post(*target, eventName, jsonText, false);
    }
    // The host's own context: its listeners run at once, and never under `mutex`.
    return hostMailbox.post(*target, eventName, jsonText, true);
}

bool BoardHost::runHereOnProcessThread(const std::function<void()>& fn) {
    if (!isMainThread()) throw std::logic_error(OutsideProcessThread);
    fn();
    return true;
}

// Goes round the boards until a full pass runs nothing or the budget is spent. With boards holding
// 20, 0 and 0 tasks and time to spare, the passes run 16, 4 and 0 tasks, and the result is 20.
std::uint64_t BoardHost::processPresentationTasks(std::chrono::nanoseconds& budget) {
    std::vector<std::uint32_t> ids = listBoards();
    if (ids.empty()) return 0;
    // The cursor is a position in this list, so it needs the same order on each call to share the
    // turns fairly.
    std::sort(ids.begin(), ids.end());
    if (budget.count() <= 0) return 0;
    const std::size_t n = ids.size();
    std::size_t visited = 0;
    std::uint64_t passCount = 0, total = 0;
    do {
        // The cursor outlives the call, so a pass cut short goes on with the next board. With
        // three boards, a call that ends after index 1 leaves 2, and the next one starts at the
        // third board. The modulo also covers a list that has become shorter.
        const std::size_t index = presentationCursor % n;
        presentationCursor = index + 1;
        // The ids are a snapshot, and a task run for one board may have destroyed another.
        if (BoardRuntime* board = getBoard(ids[index])) {
            const std::uint64_t ran = board->getScripting().processProcessThreadTasks(TasksPerBoardTurn, &budget);
            total += ran;
            passCount += ran;
        }
        if (++visited == n) {
            if (passCount == 0) break;
            visited = 0;
            passCount = 0;
        }
    } while (budget.count() > 0);
    // Out of budget, boards not visited may still hold work: the next pass comes at once.
    if (budget.count() <= 0) wakeProcessThread();
    return total;
}

// Returns before the board has stopped. For an unknown board the completion runs with a failure
// before this returns; otherwise it waits in pendingStops for finishBoardStops.
void BoardHost::stopBoard(std::uint32_t boardId, bool destroy, Completion completion) {
    BoardRuntime* board = getBoard(boardId);
    if (!board) {
        completion(Orvek::Scripting::AsyncResult::failure(BoardNotFound));
        return;
    }
    releaseWindowInput(*this, *board);
    board->requestStop();
    pendingStops.push_back({boardId, destroy, std::move(completion)});
}

void BoardHost::finishBoardStops() {
    for (const std::uint32_t id : listBoards()) {
        BoardRuntime* board = getBoard(id);
        // A board already stopping is not stopped (nor its input released) again.
        if (board && board->isThreadActive() && !board->isStopRequested() &&
            board->getEngine().getRunState() == Orvek::Engine::StopRequested) {
            releaseWindowInput(*this, *board);
            const std::optional<std::string> failed = board->takeBootstrapFailure();
            board->requestStop();
            // `start` resolved long ago: the host learns of the failure from this event.
            if (failed) postToHost(BoardFailedEvent, boardFailedJson(id, *failed));
        }
    }
    // Two stops may be queued for one board. If the first destroys it, the second finds no board,
    // which counts as stopped, and also completes with success.
    for (std::size_t i = 0; i < pendingStops.size();) {
        BoardRuntime* board = getBoard(pendingStops[i].boardId);
        if (board) {
            if (!board->finishStop()) {
                ++i;
                continue;
            }
            if (pendingStops[i].destroy) destroyBoard(pendingStops[i].boardId);
        }
        // Moved out and erased before the call, because the completion may call stopBoard, which
        // appends to pendingStops and can move its storage. The index stays valid through that,
        // and it now names the next entry, so it is not advanced.
        Completion completion = std::move(pendingStops[i].completion);
        pendingStops.erase(pendingStops.begin() + static_cast<std::ptrdiff_t>(i));
        completion(Orvek::Scripting::AsyncResult::success(true));
    }
}

// The caller holds `mutex` and updates boardWindows itself. An emptied list is erased, so
// detachWindow reports false for a window without boards.
void BoardHost::removeFromWindowLocked(std::uint32_t boardId, std::uint32_t windowId) {
    const auto list = windowAttachments.find(windowId);
    if (list == windowAttachments.end()) return;
    std::erase_if(list->second, [&](const BoardAttachment& a) { return a.boardId == boardId; });
    if (list->second.empty()) windowAttachments.erase(list);
}

bool BoardHost::destroyBoard(std::uint32_t boardId) {
    std::unique_ptr<BoardRuntime> board;
    {
        std::lock_guard lock(mutex);
        const auto found = boards.find(boardId);
        if (found == boards.end()) return false;
        const auto window = boardWindows.find(boardId);
        if (window != boardWindows.end()) {
            // Called under `mutex`, unlike in releaseWindowInput, so the callback must not wait
            // for a thread that needs this lock. It comes before the move below because it needs
            // the board's scripting.
            if (boardDetachedCallback) boardDetachedCallback(window->second, &found->second->getScripting());
            removeFromWindowLocked(boardId, window->second);
            boardWindows.erase(window);
        }
        board = std::move(found->second);
        boards.erase(found);
    }
    // Outside the lock: stopping waits for the board's thread, which may itself be waiting for
    // `mutex` in a call to this host.
    board->stop();
    board.reset();
    return true;
}

bool BoardHost::attachBoardToWindow(std::uint32_t boardId, std::uint32_t windowId, Point offset) {
    std::lock_guard lock(mutex);
    if (!boards.contains(boardId)) return false;
    // Attaching again to the same window moves the board to the end of the list with the new
    // offset: boards 1, 2 become 2, 1 when 1 is attached again.
    if (const auto current = boardWindows.find(boardId); current != boardWindows.end()) {
        removeFromWindowLocked(boardId, current->second);
    }
    boardWindows[boardId] = windowId;
    windowAttachments[windowId].push_back({boardId, offset});
    return true;
}

bool BoardHost::detachBoardFromWindow(std::uint32_t boardId) {
    std::lock_guard lock(mutex);
    const auto window = boardWindows.find(boardId);
    if (window == boardWindows.end()) return false;
    const auto board = boards.find(boardId);
    if (boardDetachedCallback && board != boards.end()) boardDetachedCallback(window->second, &board->second->getScripting());
    removeFromWindowLocked(boardId, window->second);
    boardWindows.erase(window);
    return true;
}

// The boards stay registered and keep running; only their link to the window goes, and
// boardDetachedCallback is not called for them.
bool BoardHost::detachWindow(std::uint32_t windowId) {
    std::lock_guard lock(mutex);
    const auto list = windowAttachments.find(windowId);
    if (list == windowAttachments.end()) return false;
    for (const auto& attachment : list->second) boardWindows.erase(attachment.boardId);
    windowAttachments.erase(list);
    return true;
}

void BoardHost::stopAll() {
    std::vector<std::unique_ptr<BoardRuntime>> stopping;
    Orvek::Scripting* host = nullptr;
    {
        std::lock_guard lock(mutex);
        for (auto& [id, board] : boards) {
            const auto window = boardWindows.find(id);
            if (window != boardWindows.end() && boardDetachedCallback) {
                boardDetachedCallback(window->second, &board->getScripting());
            }
            // Taken out under the lock but stopped after it, so board threads that need `mutex`
            // can still finish. From here lookups find no board.
            stopping.push_back(std::move(board));
        }
        boards.clear();
        windowAttachments.clear();
        boardWindows.clear();
        host = hostScripting;
    }
    // Every board thread is joined below, before the host board itself goes.
    processBoard = nullptr;
    // All are asked before the first wait, so they wind down side by side and not one after
    // another.
    for (auto& board : stopping) board->requestStop();
    // Handed to each stop so that the host's main-thread tasks can still run while this thread
    // waits.
    const auto pump = [host] {
        if (host) host->processMainThreadTasks(0, nullptr);
    };
    for (auto& board : stopping) board->stop(pump);
    // The registry is empty by now, so a completion that calls stopBoard for an old board gets its
    // failure at once and adds nothing to the list being walked.
    for (auto& pending : pendingStops) pending.completion(Orvek::Scripting::AsyncResult::failure(ApplicationClosing));
    pendingStops.clear();
    stopping.clear();
}

}  // namespace Velmoradin
