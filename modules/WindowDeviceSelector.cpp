// Vulkan records are written as {sType} with every other member zeroed on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "modules/WindowDeviceSelector.hpp"

#include <memory>

#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "modules/DeviceSelectorBridge.hpp"
#include "renderer/VulkanDeviceSelection.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardHost;
using Velmoradin::Compositor;

// Opens a window on a GPU picked by a script function, hopping between threads on the way.
// `openWindowWithSelector` makes a promise and queues `prepare`, which builds a half-made window
// together with its device candidates. `ask` then puts those candidates to the selector, and
// `choose` turns the answer into a finished window or gives the half-made one up. The steps share
// one `SelectionState`, whose `pending` creation is handed on by moves so that it has a single
// owner at a time.
constexpr const char* PrepareFailed = "Failed to prepare window";
constexpr const char* CreateFailed = "Failed to create window";
constexpr const char* RuntimeName = "velmoradin";
constexpr const char* Policy = "javascript";

// One `window` call on the selector road, shared by its three steps (preparation on the
// process thread, the selector call on the script thread, the choice on the process
// thread), which run strictly one after another. Whichever releases it last may be on a
// script thread (a stopping board drops queued steps there), so a half-made window still
// held then goes back to the process thread.
struct SelectionState {
    // Both are kept as references, so the compositor and the host must outlive every step that
    // still holds this state.
    SelectionState(Compositor& compositor, BoardHost& host) : compositor(compositor), host(host) {}
    ~SelectionState() { discard(std::move(pending)); }
    SelectionState(const SelectionState&) = delete;
    SelectionState& operator=(const SelectionState&) = delete;

    // The thread decides how the creation ends. On the process thread it dies with this parameter;
    // elsewhere the compositor receives it first and the wake comes second, so the process thread
    // finds it when it looks. Null is accepted because the destructor calls this after `choose`
    // has emptied `pending`.
    void discard(std::unique_ptr<Compositor::PendingWindowCreation> creation) {
        if (!creation) return;
        if (host.isMainThread()) return;  // undone here, as `creation` goes
        compositor.retirePendingWindow(std::move(creation));
        host.wakeProcessThread();
    }

    Compositor& compositor;
    BoardHost& host;
    std::unique_ptr<Compositor::PendingWindowCreation> pending;
    std::string error;
};

// Moves `pending` out before anything else, so a repeated call or the state's destructor finds
// nothing left to finish or undo. A refusal that still holds the creation passes it through
// `discard`, since this may not be the process thread.
AsyncResult choose(SelectionState& state, const std::optional<std::string>& id, const std::string& error,
                   const std::function<void(std::uint32_t)>& created) {
    std::unique_ptr<Compositor::PendingWindowCreation> pending = std::move(state.pending);
    if (!error.empty()) {
        state.discard(std::move(pending));
        return AsyncResult::failure(error);
    }
    if (!pending) return AsyncResult::failure(CreateFailed);
    const SelectedDevice selected = selectedDevice(pending->candidates, id);
    if (!selected.candidate) {
        state.discard(std::move(pending));
        return AsyncResult::failure(selected.error);
    }
    // Copied out before the move below, because `candidate` points into the list that `pending`
    // owns.
    const VkPhysicalDevice device = selected.candidate->physicalDevice;
    std::string finishError;
    const std::uint32_t windowId = state.compositor.finishWindow(std::move(pending), device, Policy, &finishError);
    if (!windowId) return AsyncResult::failure(finishError.empty() ? CreateFailed : finishError);
    // Runs before success is returned, so the caller's follow-up work is done before the script
    // learns the id.
    if (created) created(windowId);
    return AsyncResult::success(windowId);
}

}  // namespace

// The returned pointer borrows from `candidates` and is good only while that list lives. Exactly
// one of the two result fields is set. A missing id and an id that matches nothing end in the same
// refusal.
SelectedDevice selectedDevice(const std::vector<Orvek::VulkanDeviceCandidate>& candidates,
                              const std::optional<std::string>& id) {
    const Orvek::VulkanDeviceCandidate* candidate = id ? Orvek::findVulkanDeviceCandidate(candidates, *id) : nullptr;
    if (!candidate) return {nullptr, SelectorUnknownCandidate};
    if (!candidate->suitable) return {nullptr, SelectorUnsuitableCandidate};
    return {candidate, nullptr};
}

qjs::Value openWindowWithSelector(Orvek::Scripting& scripting, Compositor& compositor, BoardHost& host,
                                  SelectorWindowRequest request, qjs::Value selector,
                                  std::function<void(std::uint32_t)> created) {
    auto state = std::make_shared<SelectionState>(compositor, host);
    std::uint64_t promiseId = 0;
    qjs::Value promise = scripting.createPendingPromise(&promiseId);
    auto prepare = [state, request] {
        state->pending = state->compositor.prepareWindow(request.width, request.height, request.title,
                                                         request.fullscreen, request.resizable, &state->error);
        if (state->pending) return AsyncResult::success();
        return AsyncResult::failure(state->error.empty() ? PrepareFailed : state->error);
    };
    // Only this step captures the selector, a script value that belongs to the script thread;
    // `prepare` carries plain data across.
    auto ask = [state, request, selector = std::move(selector), created = std::move(created)](
                   Orvek::Scripting& s, std::uint64_t id, const AsyncResult& prepared) {
        if (!prepared.ok || !state->pending) {
            s.settlePendingPromise(id, prepared, {});
            return;
        }
        const qjs::Value question =
            Orvek::vulkanDeviceSelectionRequestToJs(s, RuntimeName, request.title, std::nullopt, request.width,
                                                    request.height, request.fullscreen, false, std::nullopt,
                                                    state->pending->candidates);
        // The callback holds `state`, which keeps the half-made window alive until the selector
        // has answered.
        qjs::Value answer = Orvek::invokeVulkanDeviceSelector(
            s, selector, question, [state, created](std::optional<std::string> chosen, const std::string& error) {
                return choose(*state, chosen, error, created);
            });
        s.resolvePendingPromise(id, std::move(answer));
    };
    scripting.enqueueAsyncForProcess(promiseId, std::move(prepare), {}, std::move(ask));
    return promise;
}

}  // namespace Module
