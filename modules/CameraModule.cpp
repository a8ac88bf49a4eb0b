// "Velmoradin/Camera": a board's script steers the camera of a window. Arguments (and
// animation definitions) are read on the calling board's script thread; every export
// queues one task for the process thread, which owns the compositor and its cameras, and
// settles its promise there. A board other than the host reaches only the cameras of the
// windows it may act on through "Velmoradin/Window" (WindowAccess).
//
// Threads: each registration's selected window is read and written only by its tasks on
// the process thread. End callbacks run inside `Game::Camera::update` on that thread and
// only queue a script task on the registering board, through a guard that the board's
// scripting clears when its state goes (stop, reload or destruction): an animation can
// outlive the board that watched it, and must then reach nothing.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <optional>

#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "modules/AnimationDescription.hpp"
#include "modules/Modules.hpp"
#include "modules/RenderableAnimationEnd.hpp"
#include "modules/WindowAccess.hpp"
#include "scripting/CallbackRef.hpp"
#include "scripting/GeometryTraits.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardHost;
using Velmoradin::Compositor;

constexpr const char* WindowNotFound = "Window not found";
constexpr const char* NoCamera = "No window camera available";
constexpr const char* NoAnimation = "Camera animation not found";
constexpr const char* PositionOutOfRange = "Camera position must be finite and within 1e8 on each axis";
constexpr const char* FrameOutOfRange = "Camera frame must be finite and greater than zero";
constexpr const char* FrameScaleOutOfRange = "Camera frame scale must be finite and greater than zero";
constexpr const char* DurationNotFinite = "Camera duration must be a finite number of seconds";

// What a camera can be drawn with: the world is bounded as the boards' bodies are, and the
// projection divides by the frame, so a frame component must be a normal float above zero
// (a narrowed 1e-300 is 0, a narrowed 1e-40 would make the division overflow).
constexpr float MaxPosition = 1e8f;
bool drawablePosition(Point p) { return std::fabs(p.x) <= MaxPosition && std::fabs(p.y) <= MaxPosition; }
bool drawableFrame(Point f) { return std::isfinite(f.x) && std::isfinite(f.y) && f.x >= FLT_MIN && f.y >= FLT_MIN; }

// Seconds narrowed to float; empty when not finite there. A NaN or infinite duration would
// leave a tween that never ends and shows (0, 0).
std::optional<float> seconds(double duration) {
    if (!(std::fabs(duration) <= FLT_MAX)) return std::nullopt;
    return static_cast<float>(duration);
}

// Shared by the exports of one registration; touched only by their process-thread tasks.
struct CameraState {
    std::optional<std::uint32_t> selectedWindow;
};

struct Caller {
    Compositor* compositor;
    BoardHost* host;
    std::uint32_t board;
    std::shared_ptr<CameraState> state;

    WindowCaller access() const { return WindowCaller{board, board == host->getHostBoardId()}; }

    // The window a call addresses, or the refusal.
    std::optional<std::uint32_t> resolve(std::string& error) const {
        std::optional<std::uint32_t> window;
        if (state->selectedWindow && compositor->windowExists(*state->selectedWindow)) window = state->selectedWindow;
        if (!window) window = host->getBoardWindow(board);
        if (!window) {
            std::vector<std::uint32_t> ids = compositor->listWindows();
            std::sort(ids.begin(), ids.end());
            if (ids.empty()) {
                error = NoCamera;
                return std::nullopt;
            }
            window = ids.front();
            if (ids.size() > 1) {
                std::optional<std::uint32_t> attached;
                int withBoards = 0;
                for (const std::uint32_t id : ids) {
                    if (host->getWindowAttachments(id).empty()) continue;
                    if (withBoards++ == 0) attached = id;
                }
                if (withBoards == 1) window = attached;
            }
        }
        if (!compositor->getWindowCamera(*window)) {
            error = NoCamera;
            return std::nullopt;
        }
        error = windowAccessError(access(), *compositor, *host, *window);
        if (!error.empty()) return std::nullopt;
        return window;
    }

    // Runs `work` on the resolved camera inside the process-thread task.
    template <typename Work>
    AsyncResult withCamera(Work&& work) const {
        AsyncResult result = AsyncResult::failure(NoCamera);
        host->runHereOnProcessThread([&] {
            std::string error;
            const std::optional<std::uint32_t> window = resolve(error);
            if (!window) {
                result = AsyncResult::failure(error);
                return;
            }
            result = work(*compositor->getWindowCamera(*window), compositor->getClock());
        });
        return result;
    }
};

std::uint64_t packPoint(Point p) {
    return (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(p.x)) << 32) | std::bit_cast<std::uint32_t>(p.y);
}

qjs::Value pointObject(Orvek::Scripting& scripting, const AsyncResult& result) {
    const std::uint64_t packed = std::get<std::uint64_t>(result.value);
    qjs::Value object = scripting.getContext().newObject();
    object.set("x", static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(packed >> 32))));
    object.set("y", static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(packed & 0xffffffffu))));
    return object;
}

qjs::Value windowOrNull(Orvek::Scripting& scripting, const AsyncResult& result) {
    if (std::holds_alternative<std::uint32_t>(result.value)) return scripting.asyncValueToJs(result);
    return scripting.getContext().null();
}

}  // namespace

void Camera(Orvek::Scripting& scripting, BoardHost& host, Compositor& compositor, std::uint32_t boardId) {
    qjs::Module& module = scripting.getContext().addModule("Velmoradin/Camera");
    Orvek::Scripting* s = &scripting;
    const Caller caller{&compositor, &host, boardId, std::make_shared<CameraState>()};

    module.function("setWindow", [s, caller](std::uint32_t window) {
        return s->enqueueAsyncProcessTask([caller, window] {
            AsyncResult result = AsyncResult::failure(WindowNotFound);
            caller.host->runHereOnProcessThread([&] {
                if (!caller.compositor->windowExists(window)) return;
                if (std::string error = windowAccessError(caller.access(), *caller.compositor, *caller.host, window);
                    !error.empty()) {
                    result = AsyncResult::failure(error);
                    return;
                }
                caller.state->selectedWindow = window;
                result = AsyncResult::success();
            });
            return result;
        });
    });
    module.function("getWindow", [s, caller] {
        return s->enqueueAsyncProcessTask(
            [caller] {
                std::optional<std::uint32_t> window;
                caller.host->runHereOnProcessThread([&] {
                    window = caller.state->selectedWindow;
                    if (!window) window = caller.host->getBoardWindow(caller.board);
                });
                return window ? AsyncResult::success(*window) : AsyncResult::success();
            },
            windowOrNull);
    });
    module.function("clearWindow", [s, caller] {
        return s->enqueueAsyncProcessTask([caller] {
            caller.host->runHereOnProcessThread([&] { caller.state->selectedWindow.reset(); });
            return AsyncResult::success();
        });
    });
    module.function("getPosition", [s, caller] {
        return s->enqueueAsyncProcessTask(
            [caller] {
                return caller.withCamera([](Game::Camera& camera, double) { return AsyncResult::success(packPoint(camera.position)); });
            },
            pointObject);
    });
    module.function("getFrame", [s, caller] {
        return s->enqueueAsyncProcessTask(
            [caller] {
                return caller.withCamera([](Game::Camera& camera, double) { return AsyncResult::success(packPoint(camera.frame)); });
            },
            pointObject);
    });
    // Refusals travel through the queue like every other outcome, so calls settle in order.
    module.function("setPosition", [s, caller](qjs::Value point, double duration) {
        return s->enqueueAsyncProcessTask([caller, target = point.as<Point>(), time = seconds(duration)] {
            if (!drawablePosition(target)) return AsyncResult::failure(PositionOutOfRange);
            if (!time) return AsyncResult::failure(DurationNotFinite);
            return caller.withCamera([&](Game::Camera& camera, double now) {
                camera.move(now, target, *time);
                return AsyncResult::success();
            });
        });
    });
    module.function("setFrame", [s, caller](qjs::Value size, double duration) {
        return s->enqueueAsyncProcessTask([caller, frameSize = size.as<Point>(), time = seconds(duration)] {
            if (!drawableFrame(frameSize)) return AsyncResult::failure(FrameOutOfRange);
            if (!time) return AsyncResult::failure(DurationNotFinite);
            return caller.withCamera([&](Game::Camera& camera, double now) {
                camera.size(now, frameSize, *time);
                return AsyncResult::success();
            });
        });
    });
    module.function("setFrameScale", [s, caller](double factor, double duration) {
        return s->enqueueAsyncProcessTask([caller, factor, time = seconds(duration)] {
            if (!(factor > 0.0 && factor <= FLT_MAX)) return AsyncResult::failure(FrameScaleOutOfRange);
            if (!time) return AsyncResult::failure(DurationNotFinite);
            const Point pair(static_cast<float>(factor), static_cast<float>(factor));
            return caller.withCamera([&](Game::Camera& camera, double now) {
                // The frame it leads to must be drawable too (a tiny factor narrows to 0).
                const Point from = camera.frameTween.current.value;
                if (!drawableFrame(Point(from.x * pair.x, from.y * pair.y))) {
                    return AsyncResult::failure(FrameScaleOutOfRange);
                }
                camera.scale(now, pair, *time);
                return AsyncResult::success();
            });
        });
    });
    module.function("addAnimation", [s, caller](qjs::Value definition) {
        auto animation = std::make_shared<const Orvek::Animation>(Velmoradin::Scripting::createAnimation(definition));
        return s->enqueueAsyncProcessTask([caller, animation] {
            return caller.withCamera([&](Game::Camera& camera, double) {
                return AsyncResult::success(camera.addAnimation(*animation));
            });
        });
    });
    module.function("startAnimation", [s, caller](std::int32_t index) {
        return s->enqueueAsyncProcessTask([caller, index] {
            return caller.withCamera([&](Game::Camera& camera, double now) {
                camera.startAnimation(index, now);
                return AsyncResult::success();
            });
        });
    });
    module.function("onAnimationEnd", [s, caller](std::int32_t index, qjs::Value callback) {
        auto complete = animationEndCallback(
            s->scopeId(), Orvek::makeThreadSafeCallbackRef(*s, std::move(callback), "camera.releaseCallback"), "camera.animationEnd");
        return s->enqueueAsyncProcessTask([caller, index, complete = std::move(complete)] {
            return caller.withCamera([&](Game::Camera& camera, double) {
                Orvek::Animation* animation = camera.findAnimation(index);
                if (!animation) return AsyncResult::failure(NoAnimation);
                animation->complete = complete;
                return AsyncResult::success();
            });
        });
    });
}

}  // namespace Module
