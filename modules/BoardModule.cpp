// "Velmoradin/Board": create, start, message, attach and stop boards. Registry and
// window work runs on the process thread and answers through promises.
#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "boards/BoardHost.hpp"
#include "core/Logger.hpp"
#include "compositor/Compositor.hpp"
#include "modules/BoardPresentationExports.hpp"
#include "modules/Modules.hpp"
#include "modules/NetworkDispatch.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "modules/WindowAccess.hpp"
#include "scripting/GeometryTraits.hpp"
#include "scripting/JsonText.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardHost;
using Velmoradin::BoardRuntime;

// These texts become the failure text of an AsyncResult, so a refused request settles its promise
// with one of them instead of throwing in the calling script.
constexpr const char* RuntimeClosing = "Runtime is closing";
constexpr const char* CannotStopCurrent = "Cannot stop the current board from this script context";
constexpr const char* CannotDestroyCurrent = "Cannot destroy the current board from this script context";
constexpr const char* CannotStartCurrent = "Cannot start the current board from this script context";
// The host board's loop runs on the main thread; stopping or restarting it from a board
// would tear its runtime down under the main loop.
constexpr const char* CannotStopHost = "Cannot stop the host board: the main thread is using it";
constexpr const char* CannotDestroyHost = "Cannot destroy the host board: the main thread is using it";
constexpr const char* CannotStartHost = "Cannot start the host board: the main thread is using it";
constexpr const char* BootstrapPathHoldsNul = "Bootstrap path contains a NUL character";
constexpr const char* EmptyEventName = "Event name cannot be empty";
constexpr const char* BoardNotRunning = "Board is not running";
constexpr const char* AttachFailed = "Failed to attach board to window";
constexpr const char* NoAttachment = "Board has no window attachment";
constexpr const char* StartFailed = "Failed to start board";

// The events the engine itself raises on the host. A message of one of these names
// reaches the same listeners: a board posting "ready" re-runs the host's start-up.
constexpr std::array<std::string_view, 16> HostEngineEvents{
    "ready",          "closed",        "keyDown",        "keyRepeat",           "keyUp",
    "textInput",      "resized",       "preRender",      "boardFailed",         "networkMessage",
    "entityCreated",  "entityDeleted", "entityOwnershipChanged", "entityReplicationReset",
    "entityOwnershipRefused", "ownershipTransferOffered"};

// Warns, once per name and sending context, of a message to the host named like an engine
// event; the message is still delivered, as the script asked. Script thread only.
void warnOfEngineEventName(std::unordered_set<std::string>& warned, const std::string& name) {
    // The match is exact and case-sensitive: "keyDown" goes on to the warning, while "keydown" or
    // an empty name returns here.
    if (std::find(HostEngineEvents.begin(), HostEngineEvents.end(), name) == HostEngineEvents.end()) return;
    // insert reports false for a name already in the set, so the second "ready" from this context
    // passes silently. The set grows only by names from the list above, so it never holds more
    // than 16.
    if (!warned.insert(name).second) return;
    Logger::warn("Message \"" + name + "\" to the host has the name of an event the engine raises there: the host's \"" +
                 name + "\" listeners run for it as for the engine's own. Give the message another name.");
}

// Compact JSON of a value into the calling thread's buffer, which the next call reuses
// (the mailbox copies the text before any listener can post again); false when it cannot
// be sent (cycles, BigInt, or a value such as undefined or a function that has no JSON
// form at all).
bool jsonStringify(Orvek::Scripting& scripting, const qjs::Value& value, std::string_view& text) {
    // Each script thread has its own buffer, so two boards can serialize at once without a lock.
    // The returned view stays good only until the same thread calls this function again.
    thread_local std::string buffer;
    JSContext* ctx = scripting.getJSContext();
    buffer.clear();
    const auto outcome = Orvek::JsonText::stringify(ctx, value.raw(), buffer);
    // A serialization that throws, as with a cycle, has its exception printed here, and the caller
    // then sees the same plain false as for a value with no JSON form.
    if (outcome == Orvek::JsonText::Outcome::Thrown) Orvek::Scripting::printJSException(ctx);
    // The output view is assigned only after this check, so on false the caller's text is still
    // what it was before the call and must not be sent.
    if (outcome != Orvek::JsonText::Outcome::Written) return false;
    text = buffer;
    return true;
}

// Shared body of stop and destroy. It builds the promise by hand instead of using
// enqueueAsyncProcessTask because the answer may come after the queued task has returned:
// stopBoard receives the completion and reports through it. Take care with the two neighbouring
// ids: `current` is the calling board, `boardId` the one to end.
qjs::Value stopOrDestroy(Orvek::Scripting& scripting, BoardHost& host, std::uint32_t current, std::uint32_t boardId,
                         bool destroy) {
    // createPendingPromise fills in the id, so it has to run before promiseCompletion, which ties
    // the completion to that promise. Swapped, the completion would be made for id 0.
    std::uint64_t id = 0;
    qjs::Value promise = scripting.createPendingPromise(&id);
    auto completion = scripting.promiseCompletion(id, nullptr);
    auto run = [&host, current, boardId, destroy, completion] {
        // The caller's own id is tested before the host's, so a host script that names its own
        // board is told about the current board, not about the main thread.
        if (boardId == current) {
            completion(AsyncResult::failure(destroy ? CannotDestroyCurrent : CannotStopCurrent));
        } else if (boardId == host.getHostBoardId()) {
            completion(AsyncResult::failure(destroy ? CannotDestroyHost : CannotStopHost));
        } else {
            // The completion is handed on here and not called in this branch; settling the promise
            // is now up to stopBoard.
            host.stopBoard(boardId, destroy, completion);
        }
    };
    // One closure covers both ways the work can be dropped: the queue gets it along with the task,
    // and it is called directly when the queue refuses the task. Without the direct call the
    // script would wait on a promise that nothing settles.
    auto cancel = [completion] { completion(AsyncResult::failure(RuntimeClosing)); };
    if (!scripting.enqueueProcessThreadTask(run, cancel)) cancel();
    return promise;
}

// What start needs once it has left the script thread. It holds plain C++ values and no script
// value, because it is copied into the process-thread task and again into the closure that boots
// the target board.
struct StartRequest {
    std::uint32_t current = 0;
    std::uint32_t target = 0;
    std::string path;
    std::vector<std::string> args;
};

// The modules' part in the board's steps: network events for scripts, and the release of
// interface callbacks when the board stops.
void fillModuleHooks(BoardRuntime& board) {
    // The hooks capture the board by reference and are stored in that same board, so the reference
    // cannot outlive its target. Each start assigns all three again, which replaces the previous
    // ones and does not add to them.
    board.moduleHooks.afterReplication = [&board] { DispatchNetworkEntityLifecycleEvents(board.getScripting(), board); };
    // Order within the hook: scripts get the network messages first, then the ownership transfer
    // offers.
    board.moduleHooks.afterUpdate = [&board] {
        DispatchNetworkMessages(board.getScripting(), board);
        DispatchNetworkOwnershipTransferOffers(board.getScripting(), board);
    };
    // Captures nothing and works on the scripting it is given, so it clears the callback contexts
    // of that scripting alone.
    board.moduleHooks.releaseScriptCallbacks = [](Orvek::Scripting& s) {
        UserInterfaceInternal::clearCallbackContextsForScripting(s);
    };
}

// Reads the options of start: "bootstrap" when truthy, "args" when a truthy array.
void readStartOptions(const qjs::Value& options, StartRequest& request) {
    // Undefined, null and other falsy options leave the request as the caller built it: the
    // "/rom/index.js" path and no arguments.
    if (!options.truthy()) return;
    if (options.get("bootstrap").truthy()) {
        // A relative path is placed under /rom/ and a rooted one is kept: "maps/a.js" becomes
        // "/rom/maps/a.js", while "/rom/maps/a.js" stays as it is.
        request.path = normalizeBootstrapModulePath(options.get("bootstrap").toString());
    }
    qjs::Value args = options.get("args");
    if (args.truthy()) {
        args = options.get("args");
        // A truthy value that is not an array, such as a single string, is ignored without an
        // error, and the board starts with no arguments.
        if (args.isArray()) request.args = args.as<std::vector<std::string>>();
    }
}

}  // namespace

// Registers the exports on one scripting context. Their closures keep references to the objects
// passed in here, so those must outlive the context. Most exports follow one pattern: read the
// arguments on the script thread, queue a process-thread task that captures only C++ values, and
// settle the promise with its AsyncResult.
void Board(Orvek::Scripting& scripting, BoardHost& host, Velmoradin::Compositor& compositor, Orvek::Assets& assets,
           Velmoradin::AudioSystem& audio, const std::string& nativeModuleDirectory, std::uint32_t boardId, bool isHost) {
    // Only the host's own registration may set this; boards booted through runBoardBootstrap pass
    // false, so they do not replace the host's scripting.
    if (isHost) host.setHostScripting(&scripting);
    qjs::Context& ctx = scripting.getContext();
    qjs::Module& module = ctx.addModule("Velmoradin/Board");
    Orvek::Scripting* s = &scripting;

    // Answers at once and without a promise: the id is fixed at registration, so no registry has
    // to be asked.
    module.function("current", [boardId] { return boardId; });
    addBoardPresentationExports(module, scripting, host, compositor);

    // Resolves with the new board's id. No bootstrap script is run here; that takes a separate
    // call of start with this id.
    module.function("create", [s, &host] {
        return s->enqueueAsyncProcessTask([&host] { return AsyncResult::success(host.createBoard()->getId()); });
    });
    module.function("start", [s, &host, &compositor, &assets, &audio, &nativeModuleDirectory, boardId](std::uint32_t target,
                                                                                                         qjs::Value options) {
        // The options are script values and can be read only on this thread, so they are turned
        // into the request before the task is queued.
        StartRequest request{boardId, target, normalizeBootstrapModulePath("index.js"), {}};
        readStartOptions(options, request);
        return s->enqueueAsyncProcessTask([&host, &compositor, &assets, &audio, &nativeModuleDirectory, request] {
            // All refusals come before the hooks are touched, so a refused start leaves the target
            // board unchanged.
            if (request.target == request.current) return AsyncResult::failure(CannotStartCurrent);
            if (request.target == host.getHostBoardId()) return AsyncResult::failure(CannotStartHost);
            // The module loader would see the name cut short at the NUL and run another file.
            if (request.path.find('\0') != std::string::npos) return AsyncResult::failure(BootstrapPathHoldsNul);
            BoardRuntime* board = host.getBoard(request.target);
            if (!board) return AsyncResult::failure(BoardNotFound);
            // The closure below runs on the target board's script thread, so it takes its own copy
            // of the directory, and of the request, instead of referring to this task's locals.
            const std::string directory = nativeModuleDirectory;
            // The hooks go in before the start, so that the board's first steps already deliver
            // network events.
            fillModuleHooks(*board);
            const bool started = board->start([&host, &compositor, &assets, &audio, directory, request](BoardRuntime& runtime) {
                return runBoardBootstrap(runtime, host, compositor, assets, audio, directory, request.path, request.args);
            });
            if (!started) return AsyncResult{false, false, StartFailed};
            return AsyncResult::success(true);
        });
    });
    // The caller's id comes first and the target second. Both are plain 32-bit integers, so the
    // compiler would not notice a swap, and the checks would then protect the wrong board.
    module.function("stop", [s, &host, boardId](std::uint32_t target) {
        return stopOrDestroy(*s, host, boardId, target, false);
    });
    // One set serves signal, post and postHost, so a name already warned of through one of them
    // stays quiet in the others.
    const auto warned = std::make_shared<std::unordered_set<std::string>>();
    module.function("signal", [s, &host, warned](std::uint32_t target, std::string name) {
        // The warning is given here, before queueing, because the set belongs to the script thread
        // and must not be touched from the process-thread task.
        if (target == host.getHostBoardId()) warnOfEngineEventName(*warned, name);
        return s->enqueueAsyncProcessTask([&host, target, name] {
            if (name.empty()) return AsyncResult::failure(EmptyEventName);
            BoardRuntime* board = host.getBoard(target);
            if (!board) return AsyncResult::failure(BoardNotFound);
            // Either sign of life is enough: the signal is refused only when the board's thread is
            // inactive and its script thread is not running either.
            if (!board->isThreadActive() && !board->getScripting().isScriptThreadRunning()) {
                return AsyncResult::failure(BoardNotRunning);
            }
            // Second hop, from the process thread to the target's script thread, where listeners
            // have to run. The promise resolves once the task is queued, so true does not mean
            // that a listener has run.
            board->getScripting().enqueueScriptThreadTask([name](Orvek::Scripting& target) { target.trigger(name); },
                                                     "board.signal", false);
            return AsyncResult::success(true);
        });
    });
    module.function("post", [s, &host, warned](std::uint32_t target, std::string name, qjs::Value payload) {
        std::string_view text;
        // Unlike signal, post answers with a plain boolean at once. An empty name is refused
        // before the payload is serialized, and so is, after it, a payload without JSON form, such
        // as undefined.
        if (name.empty() || !jsonStringify(*s, payload, text)) return false;
        if (target == host.getHostBoardId()) warnOfEngineEventName(*warned, name);
        return host.postToBoard(target, name, text);
    });
    module.function("postHost", [s, &host, warned](std::string name, qjs::Value payload) {
        std::string_view text;
        if (name.empty() || !jsonStringify(*s, payload, text)) return false;
        // There is no target to compare, since the message always goes to the host, so each name
        // that gets this far is checked.
        warnOfEngineEventName(*warned, name);
        return host.postToHost(name, text);
    });
    module.function("isRunning", [s, &host, boardId](std::uint32_t target) {
        return s->enqueueAsyncProcessTask([&host, boardId, target] {
            // The asking script is itself running, so its own board is answered without a lookup.
            if (target == boardId) return AsyncResult::success(true);
            BoardRuntime* board = host.getBoard(target);
            if (!board) return AsyncResult::failure(BoardNotFound);
            // Looks at the board's thread only, whereas signal also accepts a running script
            // thread, so the two can disagree about the same board.
            return AsyncResult::success(board->isThreadActive());
        });
    });
    module.function("destroy", [s, &host, boardId](std::uint32_t target) {
        return stopOrDestroy(*s, host, boardId, target, true);
    });
    module.function("list", [s, &host] {
        // The list travels beside the AsyncResult in a shared vector: the task fills it on the
        // process thread, and the second function turns it into a script array on the script
        // thread, where script values may be made.
        auto ids = std::make_shared<std::vector<std::uint32_t>>();
        return s->enqueueAsyncProcessTask(
            [&host, ids] {
                *ids = host.listBoards();
                return AsyncResult::success();
            },
            [ids](Orvek::Scripting& target, const AsyncResult&) { return target.getContext().newValue(*ids); });
    });
    // The same rules as "Velmoradin/Window": the host moves any board onto any window;
    // another board attaches only itself, and only to a window it opened or is on.
    const auto caller = [&host, boardId] { return WindowCaller{boardId, boardId == host.getHostBoardId()}; };
    // Common body of attach and attachOffset. The access check runs inside the same task as the
    // attachment, so it judges the state of the windows at that moment and not at the time of the
    // script's call.
    const auto attach = [s, &host, &compositor, caller](std::uint32_t board, std::uint32_t window, Point offset) {
        return s->enqueueAsyncProcessTask([&host, &compositor, caller, board, window, offset] {
            std::string error;
            host.runHereOnProcessThread([&] { error = attachAccessError(caller(), compositor, host, window, board); });
            if (!error.empty()) return AsyncResult::failure(error);
            if (!host.attachBoardToWindow(board, window, offset)) return AsyncResult::failure(AttachFailed);
            return AsyncResult::success(true);
        });
    };
    // Passes a default Point as the offset and goes through the same checks as attachOffset.
    module.function("attach", [attach](std::uint32_t board, std::uint32_t window) { return attach(board, window, Point()); });
    module.function("attachOffset", [attach](std::uint32_t board, std::uint32_t window, Point offset) {
        return attach(board, window, offset);
    });
    module.function("detach", [s, &host, caller](std::uint32_t board) {
        return s->enqueueAsyncProcessTask([&host, caller, board] {
            // Detaching is checked against the board alone; the window it sits on plays no part in
            // the decision.
            if (std::string error = boardAccessError(caller(), board); !error.empty()) return AsyncResult::failure(error);
            if (!host.detachBoardFromWindow(board)) return AsyncResult::failure(NoAttachment);
            return AsyncResult::success(true);
        });
    });
    module.function("getWindow", [s, &host](std::uint32_t board) {
        // Two levels: the shared pointer carries the answer between threads, and the optional
        // inside tells whether there is a window at all. Hence the double dereference below, and
        // null for a board without one.
        auto window = std::make_shared<std::optional<std::uint32_t>>();
        return s->enqueueAsyncProcessTask(
            [&host, board, window] {
                *window = host.getBoardWindow(board);
                return AsyncResult::success();
            },
            [window](Orvek::Scripting& target, const AsyncResult&) {
                return *window ? target.getContext().newValue(**window) : target.getContext().null();
            });
    });
    module.function("getWindowAttachments", [s, &host](std::uint32_t window) {
        auto attachments = std::make_shared<std::vector<BoardHost::BoardAttachment>>();
        return s->enqueueAsyncProcessTask(
            [&host, window, attachments] {
                *attachments = host.getWindowAttachments(window);
                return AsyncResult::success();
            },
            [attachments](Orvek::Scripting& target, const AsyncResult&) {
                qjs::Context& c = target.getContext();
                qjs::Value array = c.newArray();
                std::uint32_t index = 0;
                // Entries keep the order the host listed them in, numbered from 0. A window
                // without attachments gives an empty array, not null.
                for (const auto& attachment : *attachments) {
                    qjs::Value entry = c.newObject();
                    entry.set("boardId", attachment.boardId);
                    entry.set("offset", attachment.offset);
                    array.set(index++, entry);
                }
                return array;
            });
    });
}

}  // namespace Module
