#pragma once
// The process-wide registry of boards: creates and owns them, records their windows,
// carries JSON messages between script contexts (at most `Mailbox::MaxMessages` waiting
// for each), completes stop requests and drains every board's process-thread queue
// within the main tick's budget.
//
// Threads: built on the main thread, which becomes the process thread. `mutex` guards
// `boards`, `windowAttachments`, `boardWindows` and `hostScripting`; the mailboxes count
// for themselves. `pendingStops` and `presentationCursor` are used on the process thread
// only, without `mutex`. `processBoard` is set on the process thread and read anywhere.
// Lock order: `mutex` before a script context's queue locks; no listener runs under it.
// A message to a board is queued under the board's door (see BoardRuntime), not `mutex`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "boards/BoardRuntime.hpp"
#include "boards/Mailbox.hpp"
#include "core/Point.hpp"

namespace Velmoradin {

class BoardHost {
public:
    struct BoardAttachment {
        std::uint32_t boardId = 0;
        Point offset;
    };
    using Completion = std::function<void(Orvek::Scripting::AsyncResult)>;
    struct PendingStop {
        std::uint32_t boardId = 0;
        bool destroy = false;
        Completion completion;
    };

    BoardHost();
    ~BoardHost();
    BoardHost(const BoardHost&) = delete;
    BoardHost& operator=(const BoardHost&) = delete;

    BoardRuntime* createBoard();
    BoardRuntime* getBoard(std::uint32_t id);
    std::vector<std::uint32_t> listBoards();
    std::vector<BoardAttachment> getWindowAttachments(std::uint32_t windowId);
    std::optional<std::uint32_t> getBoardWindow(std::uint32_t boardId);
    void setHostScripting(Orvek::Scripting* scripting);
    // The board whose loop runs on the main thread; it can never be started, stopped or
    // destroyed through the registry.
    void setHostBoardId(std::uint32_t id);
    std::uint32_t getHostBoardId() const { return hostBoardId; }
    // Ends the process thread's wait between passes: every board's process-thread work,
    // board stops and log rows are served there.
    void wakeProcessThread();

    bool postToBoard(std::uint32_t boardId, std::string_view eventName, std::string_view jsonText);
    bool postToHost(std::string_view eventName, std::string_view jsonText);

    bool isMainThread() const { return std::this_thread::get_id() == processThread; }
    std::thread::id processThreadId() const { return processThread; }
    // Runs `fn` at once on the calling thread, which must be the process thread (the body of
    // a process-thread task that reaches the host's windows or attachments): it queues
    // nothing and waits for nothing. Elsewhere it throws std::logic_error "Presentation
    // operation called outside the process thread" and `fn` does not run.
    bool runHereOnProcessThread(const std::function<void()>& fn);
    std::uint64_t processPresentationTasks(std::chrono::nanoseconds& budget);

    void stopBoard(std::uint32_t boardId, bool destroy, Completion completion);
    void finishBoardStops();
    bool destroyBoard(std::uint32_t boardId);
    bool attachBoardToWindow(std::uint32_t boardId, std::uint32_t windowId, Point offset);
    bool detachBoardFromWindow(std::uint32_t boardId);
    bool detachWindow(std::uint32_t windowId);
    void stopAll();

    std::function<void(std::uint32_t windowId, const void* scopeKey)> boardDetachedCallback;

private:
    void removeFromWindowLocked(std::uint32_t boardId, std::uint32_t windowId);

    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::unique_ptr<BoardRuntime>> boards;
    std::unordered_map<std::uint32_t, std::vector<BoardAttachment>> windowAttachments;
    std::unordered_map<std::uint32_t, std::uint32_t> boardWindows;
    std::vector<PendingStop> pendingStops;
    std::uint32_t nextBoardId = 1;
    static std::atomic<std::uint64_t> lastSerial;
    const std::uint64_t serial;  // tells this host from others that lived at its address
    std::uint64_t presentationCursor = 0;
    Orvek::Scripting* hostScripting = nullptr;
    Mailbox hostMailbox;
    std::uint32_t hostBoardId = 0;
    std::atomic<BoardRuntime*> processBoard{nullptr};  // the host board, whose loop is the process thread's
    const std::thread::id processThread;
};

}  // namespace Velmoradin
