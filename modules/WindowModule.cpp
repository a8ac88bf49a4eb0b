// "Velmoradin/Window": windows, their boards, sizes, interface scaling and the clipboard.
// Arguments are read on the calling board's script thread; the work runs as one task on
// the process thread and settles the returned promise. Who may act on which window is
// decided in WindowAccess.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "boards/BoardHost.hpp"
#include "compositor/Clipboard.hpp"
#include "compositor/Compositor.hpp"
#include "modules/Modules.hpp"
#include "modules/WindowAccess.hpp"
#include "modules/WindowDeviceSelector.hpp"
#include "modules/WindowLookExports.hpp"
#include "scripting/GeometryTraits.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardHost;
using Velmoradin::Compositor;
using UiScaleMode = Orvek::UserInterface::UiScaleMode;

// Gives scripts control over windows: opening, closing, attaching boards, display mode, sizes,
// interface scaling and clipboard. `Window` registers the exports, and each one turns its
// arguments into plain values and queues a matching work function. That function gets a `Reach`,
// which says who calls and what may be touched, checks access and answers with an `AsyncResult`
// that settles the promise. Small results travel inside that result, sizes packed into one
// integer, while lists and states travel in shared storage that a converter turns into script
// objects. Argument mistakes surface as a rejected promise in some exports and as an immediate
// throw in others.
constexpr const char* WindowNotFound = "Window not found";
constexpr const char* WindowUiNotFound = "Window UI not found";
constexpr const char* CreateFailed = "Failed to create window";
constexpr const char* AttachFailed = "Failed to attach board to window";
constexpr const char* AttachOffsetFailed = "Failed to attach board to window with offset";
constexpr const char* NoAttachments = "No board attachments found for window";
constexpr const char* NoAttachment = "Board has no window attachment";
// Reference sizes past this are mistakes, not designs; they would only shrink the
// interface to nothing.
constexpr double MaxUiReference = 65536;

// Options of the `window` export in plain values, so that the task needs no script object. `error`
// holds the first reading mistake, which lets the export answer with a rejected promise where a
// throw would leave the script without one.
struct WindowRequest {
    int width = 0;
    int height = 0;
    std::string title;
    bool fullscreen = false;
    bool resizable = false;
    std::string error;
};

// A window side from the options: absent is 0 (the compositor refuses it); a value that
// is not a finite number is refused here, as its 32-bit conversion would hide it.
int readSide(const qjs::Value& options, const char* key, std::string& error) {
    const qjs::Value value = options.get(key);
    if (value.isUndefined()) return 0;
    const double side = value.as<double>();
    if (!std::isfinite(side)) {
        // Only the first mistake is kept. Width is read before height, so with both bad the text
        // names the width.
        if (error.empty()) error = std::string("Window ") + key + " must be a finite number, got " + value.toString();
        return 0;
    }
    // Clamping before the cast keeps it defined for huge numbers. Fractions are dropped, so 800.9
    // gives 800, and everything at or below -1 becomes -1, which stays recognisable as negative.
    return static_cast<int>(std::clamp(std::trunc(side), -1.0, static_cast<double>(INT32_MAX)));
}

WindowRequest readWindowOptions(const qjs::Value& options) {
    WindowRequest request;
    const qjs::Value state = options.get("state");
    // Only the exact word "fullscreen" has an effect; another word leaves the window windowed
    // without an error.
    if (state.truthy()) request.fullscreen = state.toString() == "fullscreen";
    request.width = readSide(options, "width", request.error);
    request.height = readSide(options, "height", request.error);
    request.title = options.get("title").toString();
    request.resizable = options.get("resizable").truthy();
    return request;
}

// A reference size component: falsy gives the default; otherwise a finite number from
// 0 to MaxUiReference.
float readReference(const qjs::Value& options, const char* key, float fallback, std::string& error) {
    const qjs::Value value = options.get(key);
    // Zero is falsy, so a reference of 0 means the default and not a size of nothing.
    // `referenceWidth: 0` gives 1920 in `setUiScaling`.
    if (!value.truthy()) return fallback;
    const double number = value.as<double>();
    // Infinity is truthy and gets this far, as does an object that converts to NaN; both are
    // refused here.
    if (!std::isfinite(number) || number < 0 || number > MaxUiReference) {
        if (error.empty()) {
            // The 65536 in the text repeats `MaxUiReference` and has to change with it.
            error = std::string("UI scaling ") + key + " must be a finite number from 0 to 65536, got " + value.toString();
        }
        return fallback;
    }
    return static_cast<float>(number);
}

// An unknown word gives `Expand`, the same mode that `setUiScaling` uses when none is given, so a
// misspelt mode is not reported.
UiScaleMode scaleModeOf(const std::string& word) {
    if (word == "fixed") return UiScaleMode::Fixed;
    if (word == "matchWidth") return UiScaleMode::MatchWidth;
    if (word == "matchHeight") return UiScaleMode::MatchHeight;
    return UiScaleMode::Expand;
}

// Puts both sides into the one integer that an `AsyncResult` can carry, width in the upper half
// and height in the lower. 1920 by 1080 becomes 0x0000078000000438. The cast through 32 bits keeps
// the sign bits of a negative height from spilling into the width.
std::uint64_t packSize(std::int64_t width, std::int64_t height) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) << 32) | static_cast<std::uint32_t>(height);
}

// Undoes `packSize` on the script thread. The result must hold a 64-bit unsigned value, otherwise
// `std::get` throws, so pair this converter only with work that answers through `packSize`.
qjs::Value sizeObject(Orvek::Scripting& scripting, const AsyncResult& result) {
    const std::uint64_t packed = std::get<std::uint64_t>(result.value);
    qjs::Value object = scripting.getContext().newObject();
    object.set("width", static_cast<std::int32_t>(packed >> 32));
    object.set("height", static_cast<std::int32_t>(packed & 0xffffffffu));
    return object;
}

constexpr const char* DisplayFailed = "Failed to update window display";
constexpr const char* VisibilityFailed = "Failed to update window visibility";
constexpr const char* DisplayModeWords = "Window display mode must be windowed, borderless, or fullscreen";
constexpr const char* DisplaySizeRule = "Window display size must be at least 640x480";
constexpr const char* VisibilityWords = "Window visibility must be restored, minimised, or maximised";
// These two limits are spelled out in `DisplaySizeRule` as well; keep the text in step.
constexpr int MinDisplayWidth = 640;
constexpr int MinDisplayHeight = 480;

// A checked request for `setDisplay`. A `refreshRate` of 0 stands for one the script did not give.
struct DisplayRequest {
    int width = 0;
    int height = 0;
    Compositor::DisplayState state = Compositor::DisplayState::Windowed;
    float refreshRate = 0;
};

// A display side: what is not a finite number counts as 0 (and meets the size rule);
// sides past the largest window are refused before SDL sees them.
int readDisplaySide(const qjs::Value& options, const char* key) {
    const qjs::Value value = options.get(key);
    if (value.isUndefined()) return 0;
    const double side = value.as<double>();
    // Needed ahead of the cast, as converting NaN to an integer is undefined. The resulting 0 then
    // fails the minimum size.
    if (!std::isfinite(side)) return 0;
    return static_cast<int>(std::clamp(std::trunc(side), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// Throws the texts scripts see at once: bad mode word, size rule, size out of range,
// refresh rate that is not a finite number.
DisplayRequest readDisplayRequest(const qjs::Value& options) {
    DisplayRequest request;
    request.width = readDisplaySide(options, "width");
    request.height = readDisplaySide(options, "height");
    const qjs::Value mode = options.get("mode");
    // A given `mode` decides alone and the older-style `fullscreen` flag is not even read:
    // "windowed" with `fullscreen: true` stays windowed. Without a mode the flag selects
    // borderless, not the exclusive fullscreen state.
    if (!mode.isUndefined()) {
        const std::string word = mode.toString();
        if (word == "borderless") {
            request.state = Compositor::DisplayState::Borderless;
        } else if (word == "fullscreen") {
            request.state = Compositor::DisplayState::Fullscreen;
        } else if (word != "windowed") {
            throw std::runtime_error(DisplayModeWords);
        }
    } else if (options.get("fullscreen").truthy()) {
        request.state = Compositor::DisplayState::Borderless;
    }
    const qjs::Value rate = options.get("refreshRate");
    if (!rate.isUndefined()) {
        const double hz = rate.as<double>();
        if (!std::isfinite(hz)) {
            throw std::runtime_error("Window refreshRate must be a finite number, got " + rate.toString());
        }
        request.refreshRate = static_cast<float>(hz);
    }
    // The size is judged last, after mode and refresh rate, so a bad mode word is reported even
    // when the size is bad too. Absent sides were read as 0 and end here as well.
    if (request.width < MinDisplayWidth || request.height < MinDisplayHeight) throw std::runtime_error(DisplaySizeRule);
    if (std::string error = Velmoradin::windowSizeError(request.width, request.height); !error.empty()) {
        throw std::runtime_error(error);
    }
    return request;
}

// Accepts British and American spellings. Any other word throws, so the caller must convert it
// before queuing work.
Compositor::VisibilityState visibilityOf(const std::string& word) {
    if (word == "restored") return Compositor::VisibilityState::Restored;
    if (word == "minimised" || word == "minimized") return Compositor::VisibilityState::Minimised;
    if (word == "maximised" || word == "maximized") return Compositor::VisibilityState::Maximised;
    throw std::runtime_error(VisibilityWords);
}

// Makes script objects and therefore runs on the script thread, after the task has filled `modes`.
// No modes gives an empty array.
qjs::Value displayModeArray(Orvek::Scripting& scripting, const std::vector<Compositor::DisplayMode>& modes) {
    qjs::Context& context = scripting.getContext();
    qjs::Value list = context.newArray();
    std::uint32_t index = 0;
    for (const Compositor::DisplayMode& mode : modes) {
        qjs::Value entry = context.newObject();
        entry.set("width", static_cast<std::int32_t>(mode.width));
        entry.set("height", static_cast<std::int32_t>(mode.height));
        entry.set("refreshRate", static_cast<double>(mode.refreshRate));
        entry.set("desktop", mode.desktop);
        entry.set("fullscreen", mode.fullscreen);
        list.set(index++, entry);
    }
    return list;
}

// `Words` is indexed by the numeric value of the visibility, so its order must match the
// enumerators and a new enumerator needs a word here. A value past the end would read outside the
// array.
qjs::Value stateObject(Orvek::Scripting& scripting, const Compositor::WindowState& state) {
    static constexpr const char* Words[] = {"restored", "minimised", "maximised"};
    qjs::Value object = scripting.getContext().newObject();
    object.set("visibility", std::string(Words[static_cast<int>(state.visibility)]));
    object.set("fullscreen", state.fullscreen);
    object.set("resizable", state.resizable);
    return object;
}

// A promise already rejected with `message`, for refusals found on the script thread.
qjs::Value rejected(Orvek::Scripting& scripting, const std::string& message) {
    std::uint64_t id = 0;
    qjs::Value promise = scripting.createPendingPromise(&id);
    scripting.settlePendingPromise(id, AsyncResult::failure(message), {});
    return promise;
}

// The window `id` when it exists and the caller may act on it; a refusal goes into
// `result`, a missing window leaves `result` as the caller set it.
const Orvek::Window* reachableWindow(Compositor& compositor, BoardHost& host, const WindowCaller& caller,
                                     std::uint32_t id, AsyncResult& result) {
    const Orvek::Window* window = compositor.getWindow(id);
    if (!window) return nullptr;
    if (std::string error = windowAccessError(caller, compositor, host, id); !error.empty()) {
        result = AsyncResult::failure(error);
        return nullptr;
    }
    return window;
}

// Who calls and what the work reaches: every export's work takes one.
struct Reach {
    Compositor* compositor;
    BoardHost* host;
    std::uint32_t board;
    // The host is known by id on the process thread, where every check runs.
    WindowCaller caller() const { return WindowCaller{board, board == host->getHostBoardId()}; }
};

// ---- the work of each export, one task on the process thread ----

AsyncResult openWindow(const Reach& r, const WindowRequest& request, const std::optional<Orvek::PostFxConfig>& postFx) {
    std::uint32_t id = 0;
    std::string error;
    r.host->runHereOnProcessThread([&] {
        id = r.compositor->createWindow(request.width, request.height, request.title, request.fullscreen,
                                        request.resizable, &error);
        // The opener is recorded in the same block that creates the window. Access checks rest on
        // it, so without this line the board would be refused its own new window until attached to
        // it.
        if (id) r.compositor->setWindowOpener(id, r.board);
        if (id && postFx) r.compositor->setWindowPostFx(id, *postFx);
    });
    // Id 0 means no window was made. The compositor's reason goes first and the general text only
    // fills in when there is none.
    if (!id) return AsyncResult::failure(error.empty() ? CreateFailed : error);
    return AsyncResult::success(id);
}

// Both attach exports end here and differ in `offset` and in the text used when the host refuses.
// The access check also covers a missing window, so `failure` is left for an attachment that was
// allowed but did not succeed.
AsyncResult attachBoard(const Reach& r, std::uint32_t window, std::uint32_t board, Point offset, const char* failure) {
    std::string error;
    r.host->runHereOnProcessThread([&] { error = attachAccessError(r.caller(), *r.compositor, *r.host, window, board); });
    if (!error.empty()) return AsyncResult::failure(error);
    if (!r.host->attachBoardToWindow(board, window, offset)) return AsyncResult::failure(failure);
    return AsyncResult::success(true);
}

AsyncResult detachWindow(const Reach& r, std::uint32_t window) {
    // The access rule is applied only to a window that exists. For a missing one the host's answer
    // decides, which gives the "no attachments" text when there was nothing to detach.
    if (r.compositor->windowExists(window)) {
        if (std::string error = windowAccessError(r.caller(), *r.compositor, *r.host, window); !error.empty()) {
            return AsyncResult::failure(error);
        }
    }
    if (!r.host->detachWindow(window)) return AsyncResult::failure(NoAttachments);
    return AsyncResult::success(true);
}

// The right to detach depends on the board ids alone, so no window is looked up first.
AsyncResult detachBoard(const Reach& r, std::uint32_t board) {
    if (std::string error = boardAccessError(r.caller(), board); !error.empty()) return AsyncResult::failure(error);
    if (!r.host->detachBoardFromWindow(board)) return AsyncResult::failure(NoAttachment);
    return AsyncResult::success(true);
}

// Closes every window the caller may act on: all of them for the host.
AsyncResult closeWindows(const Reach& r) {
    r.host->runHereOnProcessThread([&] {
        // The ids are collected first and closed afterwards. Closing while walking could change
        // the list underfoot, and also the openers and attachments on which the next access
        // answers rest.
        std::vector<std::uint32_t> closing;
        for (const std::uint32_t id : r.compositor->listWindows()) {
            if (mayActOnWindow(r.caller(), *r.compositor, *r.host, id)) closing.push_back(id);
        }
        for (const std::uint32_t id : closing) r.compositor->closeWindow(id);
    });
    // Succeeds even when nothing was closed, so a board without windows gets no error.
    return AsyncResult::success();
}

// Fills `modes`, which the caller owns and reads later on the script thread. When the window is
// missing or refused the list stays untouched.
AsyncResult displayModes(const Reach& r, std::uint32_t window, std::vector<Compositor::DisplayMode>& modes) {
    AsyncResult result = AsyncResult::failure(WindowNotFound);
    r.host->runHereOnProcessThread([&] {
        if (!reachableWindow(*r.compositor, *r.host, r.caller(), window, result)) return;
        std::string error;
        modes = r.compositor->getWindowDisplayModes(window, error);
        result = error.empty() ? AsyncResult::success() : AsyncResult::failure(error);
    });
    return result;
}

// A change that the compositor answers with true or an error; `failure` without one.
template <typename Change>
AsyncResult changeWindow(const Reach& r, std::uint32_t window, const char* failure, Change change) {
    AsyncResult result = AsyncResult::failure(WindowNotFound);
    r.host->runHereOnProcessThread([&] {
        std::string error;
        if (r.compositor->windowExists(window)) error = windowAccessError(r.caller(), *r.compositor, *r.host, window);
        // A missing window skips the access check and reaches `change` with an empty error, so the
        // wording for that case is left to the compositor. After a refusal the short circuit keeps
        // `change` from running.
        if (error.empty() && change(error)) {
            result = AsyncResult::success(true);
            return;
        }
        result = AsyncResult::failure(error.empty() ? failure : error);
    });
    return result;
}

AsyncResult windowState(const Reach& r, std::uint32_t window, Compositor::WindowState& state) {
    AsyncResult result = AsyncResult::failure(WindowNotFound);
    r.host->runHereOnProcessThread([&] {
        if (!reachableWindow(*r.compositor, *r.host, r.caller(), window, result)) return;
        // A false answer keeps the "Window not found" set at the start.
        if (r.compositor->getWindowState(window, state)) result = AsyncResult::success();
    });
    return result;
}

// Answers with the window's own width and height; `uiSize` gives the canvas of its interface,
// which scaling can make different.
AsyncResult windowSize(const Reach& r, std::uint32_t window) {
    AsyncResult result = AsyncResult::failure(WindowNotFound);
    r.host->runHereOnProcessThread([&] {
        const Orvek::Window* target = reachableWindow(*r.compositor, *r.host, r.caller(), window, result);
        if (!target) return;
        result = AsyncResult::success(packSize(target->width, target->height));
    });
    return result;
}

// The window's interface, made when it has none yet; null without a reachable window.
Orvek::UserInterface* reachableUi(const Reach& r, std::uint32_t window, AsyncResult& result) {
    const Orvek::Window* target = reachableWindow(*r.compositor, *r.host, r.caller(), window, result);
    return target ? r.compositor->getUiRegistry().ensure(window, target->width, target->height) : nullptr;
}

AsyncResult uiSize(const Reach& r, std::uint32_t window) {
    AsyncResult result = AsyncResult::failure(WindowUiNotFound);
    r.host->runHereOnProcessThread([&] {
        const Orvek::UserInterface* ui = reachableUi(r, window, result);
        if (!ui) return;
        // The canvas size is fractional and is rounded, not cut: 1279.5 becomes 1280.
        result = AsyncResult::success(packSize(std::lround(ui->canvasSize.x), std::lround(ui->canvasSize.y)));
    });
    return result;
}

AsyncResult setUiScaling(const Reach& r, std::uint32_t window, Point reference, UiScaleMode mode) {
    // A missing window resolves the promise with false here, where the other window exports
    // reject. A refused caller still gets a rejection, because `reachableUi` overwrites this
    // value.
    AsyncResult result = AsyncResult::success(false);
    r.host->runHereOnProcessThread([&] {
        Orvek::UserInterface* ui = reachableUi(r, window, result);
        if (!ui) return;
        ui->setUiScaling(reference, mode);
        result = AsyncResult::success(true);
    });
    return result;
}

AsyncResult clipboardText(const Reach& r) {
    // Tested in each call and inside the task, so a board that has lost its window by then is
    // refused even if an earlier read succeeded.
    if (std::string error = clipboardAccessError(r.caller(), *r.compositor, *r.host); !error.empty()) {
        return AsyncResult::failure(error);
    }
    return AsyncResult::success(Velmoradin::Clipboard::readText());
}

AsyncResult setClipboardText(const Reach& r, const std::string& text) {
    // Writing follows the same rule as reading, and the clipboard keeps its contents when the
    // caller is refused.
    if (std::string error = clipboardAccessError(r.caller(), *r.compositor, *r.host); !error.empty()) {
        return AsyncResult::failure(error);
    }
    Velmoradin::Clipboard::writeText(text);
    return AsyncResult::success(true);
}

// A "postFx" object, applied to the new window right after it exists; a refused one
// rejects the call with its text.
std::optional<Orvek::PostFxConfig> readPostFx(const qjs::Value& options, std::string& error) {
    const qjs::Value chain = options.get("postFx");
    if (!chain.isObject()) return std::nullopt;
    try {
        return parsePostFxConfig(chain);
    } catch (const std::runtime_error& e) {
        error = e.what();
        return std::nullopt;
    }
}

}  // namespace

// Call this once per board scripting: the board id passed here becomes the identity under which
// every export of this module is checked.
void Window(Orvek::Scripting& scripting, Compositor& compositor, BoardHost& host, std::uint32_t boardId) {
    qjs::Module& module = scripting.getContext().addModule("Velmoradin/Window");
    Orvek::Scripting* s = &scripting;
    const Reach r{&compositor, &host, boardId};

    module.function("window", [s, r](qjs::Value options) {
        WindowRequest request = readWindowOptions(options);
        qjs::Value selector = options.get("deviceSelector");
        // Both refusals come before either road is taken, so bad options never get as far as
        // making a window or asking the selector. Size mistakes are reported ahead of effect
        // mistakes.
        if (!request.error.empty()) return rejected(*s, request.error);
        std::string postFxError;
        std::optional<Orvek::PostFxConfig> postFx = readPostFx(options, postFxError);
        if (!postFxError.empty()) return rejected(*s, postFxError);
        // Null and undefined both take the ordinary road.
        if (!selector.isNullish()) {
            SelectorWindowRequest asked{request.width, request.height, request.title, request.fullscreen,
                                        request.resizable};
            return openWindowWithSelector(*s, *r.compositor, *r.host, std::move(asked), std::move(selector),
                                          [r, postFx](std::uint32_t id) {
                                              r.compositor->setWindowOpener(id, r.board);
                                              if (postFx) r.compositor->setWindowPostFx(id, *postFx);
                                          });
        }
        return s->enqueueAsyncProcessTask([r, request, postFx] { return openWindow(r, request, postFx); });
    });
    const auto attach = [s, r](std::uint32_t window, std::uint32_t board, Point offset, const char* failure) {
        return s->enqueueAsyncProcessTask(
            [r, window, board, offset, failure] { return attachBoard(r, window, board, offset, failure); });
    };
    module.function("attach", [attach](std::uint32_t window, std::uint32_t board) {
        return attach(window, board, Point(0, 0), AttachFailed);
    });
    module.function("attachOffset", [attach](std::uint32_t window, std::uint32_t board, Point offset) {
        return attach(window, board, offset, AttachOffsetFailed);
    });
    module.function("detach", [s, r](std::uint32_t window) {
        return s->enqueueAsyncProcessTask([r, window] { return detachWindow(r, window); });
    });
    module.function("detachBoard", [s, r](std::uint32_t board) {
        return s->enqueueAsyncProcessTask([r, board] { return detachBoard(r, board); });
    });
    module.function("close", [s, r] { return s->enqueueAsyncProcessTask([r] { return closeWindows(r); }); });

    module.function("getDisplayModes", [s, r](std::uint32_t window) {
        // The list is shared by the two lambdas: the first fills it on the process thread, the
        // second reads it on the script thread once the work is done. Sharing keeps it alive
        // between the two after this function has returned.
        auto modes = std::make_shared<std::vector<Compositor::DisplayMode>>();
        return s->enqueueAsyncProcessTask(
            [r, window, modes] { return displayModes(r, window, *modes); },
            [modes](Orvek::Scripting& scripting, const AsyncResult&) { return displayModeArray(scripting, *modes); });
    });
    module.function("setDisplay", [s, r](std::uint32_t window, qjs::Value options) {
        // Throws straight to the script on a bad option, before a promise exists.
        const DisplayRequest request = readDisplayRequest(options);
        return s->enqueueAsyncProcessTask([r, window, request] {
            // Capturing by reference works because `changeWindow` calls this before it returns.
            return changeWindow(r, window, DisplayFailed, [&](std::string& error) {
                return r.compositor->setWindowDisplay(window, request.width, request.height, request.state,
                                                      request.refreshRate, error);
            });
        });
    });
    module.function("setVisibility", [s, r](std::uint32_t window, std::string word) {
        // The word is converted before queuing, so a wrong one throws from the call and the task
        // carries only the state.
        const Compositor::VisibilityState state = visibilityOf(word);
        return s->enqueueAsyncProcessTask([r, window, state] {
            return changeWindow(r, window, VisibilityFailed, [&](std::string& error) {
                return r.compositor->setWindowVisibility(window, state, error);
            });
        });
    });
    module.function("getState", [s, r](std::uint32_t window) {
        // Shared between work and converter in the same way as the list in `getDisplayModes`.
        auto state = std::make_shared<Compositor::WindowState>();
        return s->enqueueAsyncProcessTask(
            [r, window, state] { return windowState(r, window, *state); },
            [state](Orvek::Scripting& scripting, const AsyncResult&) { return stateObject(scripting, *state); });
    });
    module.function("getSize", [s, r](std::uint32_t window) {
        return s->enqueueAsyncProcessTask([r, window] { return windowSize(r, window); }, sizeObject);
    });
    module.function("getUiSize", [s, r](std::uint32_t window) {
        return s->enqueueAsyncProcessTask([r, window] { return uiSize(r, window); }, sizeObject);
    });
    module.function("setUiScaling", [s, r](std::uint32_t window, qjs::Value options) {
        std::string error;
        // Both reads share one `error`, which keeps the first mistake, so a bad width hides a bad
        // height. The fallbacks make 1920 by 1080 the reference when the options give none.
        const float width = readReference(options, "referenceWidth", 1920, error);
        const float height = readReference(options, "referenceHeight", 1080, error);
        const qjs::Value modeValue = options.get("mode");
        const UiScaleMode mode = modeValue.truthy() ? scaleModeOf(modeValue.toString()) : UiScaleMode::Expand;
        // Checked after all options are read. The fallback values returned with an error are never
        // applied, as the call ends here.
        if (!error.empty()) return rejected(*s, error);
        const Point reference(width, height);
        return s->enqueueAsyncProcessTask(
            [r, window, reference, mode] { return setUiScaling(r, window, reference, mode); });
    });

    // Passes a function and not a finished `WindowCaller`, because whether this board is the host
    // is worked out at the time of each check.
    registerWindowLookExports(module, scripting, compositor, host, [r] { return r.caller(); });

    module.function("getClipboardText", [s, r] { return s->enqueueAsyncProcessTask([r] { return clipboardText(r); }); });
    module.function("setClipboardText", [s, r](std::string text) {
        return s->enqueueAsyncProcessTask([r, text = std::move(text)] { return setClipboardText(r, text); });
    });
}

}  // namespace Module
