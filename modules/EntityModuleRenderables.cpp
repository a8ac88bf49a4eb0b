// "Velmoradin/Entity": an entity's renderable slots and the key-frame animations of the
// renderable in a slot.
//
// A slot's renderable is shared with the board's published snapshot, which the process
// thread draws and animates; so every change to a renderable runs on the process thread,
// while the slot list belongs to the engine thread. `enqueueRenderableTask` crosses both:
// the engine thread selects the slot and notes the entity's activation sequence, the
// process thread works on the renderable, and the engine thread confirms that the id still
// names the same entity before the promise settles. Like every engine-thread task, slot
// commits run under the simulation's world lock, which publishing reads the lists under.
//
// Animation times are the drawing clock's (the compositor clock the process thread
// animates with), so a started animation begins where it is seen.
#include <cmath>
#include <optional>

#include "boards/BoardRenderableResources.hpp"
#include "boards/BoardRuntime.hpp"
#include "compositor/Compositor.hpp"
#include "modules/AnimationDescription.hpp"
#include "modules/EntityExports.hpp"
#include "modules/RenderableAnimationEnd.hpp"
#include "modules/RenderableDescription.hpp"
#include "native/RenderableRegistry.hpp"
#include "renderables/RenderableOperations.hpp"

namespace Module::EntityExports {
namespace {

namespace Ops = Orvek::RenderableOps;
using RenderablePtr = std::shared_ptr<Orvek::Renderable>;
using Velmoradin::SlotCommit;

constexpr const char* IndexInvalid = "Renderable index is invalid";
constexpr const char* ActivationChangedResolving = "Entity activation changed while resolving renderable";
constexpr const char* ActivationChangedPresenting = "Entity activation changed during presentation operation";
constexpr const char* NoKeyFrames = "Animation requires at least one keyframe";
constexpr const char* AnimationInvalid = "Animation ID is invalid";
// An entity's slots are bounded as a spawn's renderable list is: an index is a length the
// slot list would grow to, under the world lock.
constexpr std::int32_t MaxRenderableSlots = 1024;
constexpr const char* RenderableIndexTooLarge = "Renderable index must be below 1024";
constexpr const char* RenderableSlotsFull = "Entity already has 1024 renderable slots";

// One change of the renderable in a slot, through its three steps.
struct Selection {
    Velmoradin::Simulation& simulation;
    Velmoradin::Compositor& compositor;
    std::uint32_t id;
    std::int32_t index;
    RenderableWork work;
    RenderablePtr renderable;
    std::uint64_t activationSequence = 0;
    AsyncResult result;
};

// The slot index of a call that fills or empties a slot, read from the script number without
// the 32-bit wrap, so that 2^32 + 1 is not slot 1 and NaN is not slot 0: truncated toward zero;
// any negative one is -1, which the tasks refuse; NaN and 1024 or more (infinity included) are
// MaxRenderableSlots, past every slot.
std::int32_t slotIndex(double index) {
    const double whole = std::trunc(index);
    if (whole < 0) return -1;
    return whole < MaxRenderableSlots ? static_cast<std::int32_t>(whole) : MaxRenderableSlots;
}

bool sameEntity(Velmoradin::Simulation& simulation, std::uint32_t id, std::uint64_t sequence) {
    const Game::Entity* entity = activeEntityState(simulation, id);
    return entity != nullptr && entity->activationSequence == sequence;
}

// Puts a renderable built from a description into slot `index`, or into a new slot at the
// end (resolving with its index) without one.
qjs::Value commitRenderable(const RenderableServices& s, std::uint32_t id, std::optional<std::int32_t> index,
                            const qjs::Value& description) {
    RenderablePtr renderable = Velmoradin::Scripting::createRenderable(description);
    auto sequence = std::make_shared<std::uint64_t>(0);
    Velmoradin::Simulation& simulation = s.simulation;
    Velmoradin::Compositor& compositor = s.compositor;
    Velmoradin::BoardHost& host = s.host;
    Velmoradin::BoardRuntime* board = s.board;
    const std::uint32_t boardId = board ? board->getId() : 0;
    return s.scripting.enqueueAsyncResourceTask(
        [&simulation, id, index, sequence] {
            if (index && *index < 0) return AsyncResult::failure(RenderableIndexNegative);
            const Game::Entity* entity = activeEntityState(simulation, id);
            if (!entity) return AsyncResult::failure(EntityNotActive);
            *sequence = entity->activationSequence;
            return AsyncResult::success();
        },
        [renderable, &compositor, &host, boardId] {
            if (renderable) Velmoradin::resolveBoardRenderableResources(*renderable, compositor, host, boardId);
            return AsyncResult::success();
        },
        [renderable, &simulation, id, index, sequence]() mutable {
            std::size_t placedAt = 0;
            const std::optional<std::size_t> slot = index ? std::optional<std::size_t>(*index) : std::nullopt;
            switch (Velmoradin::commitRenderableSlot(simulation, id, *sequence, slot, MaxRenderableSlots,
                                                     std::move(renderable), placedAt)) {
            case SlotCommit::NotActive: return AsyncResult::failure(EntityNotActive);
            case SlotCommit::ActivationChanged: return AsyncResult::failure(ActivationChangedResolving);
            case SlotCommit::Full: return AsyncResult::failure(RenderableSlotsFull);
            case SlotCommit::Placed: break;
            }
            if (index) return AsyncResult::success();
            return AsyncResult::success(static_cast<std::int32_t>(placedAt));
        });
}

std::shared_ptr<const std::vector<PirnUiAnimationFrame>> readFrames(const qjs::Value& frames) {
    return std::make_shared<const std::vector<PirnUiAnimationFrame>>(
        UserInterfaceInternal::parseAnimationFrames(frames));
}

}  // namespace

qjs::Value enqueueRenderableTask(const RenderableServices& services, std::uint32_t id, std::int32_t index,
                                 RenderableWork work, Orvek::Scripting::Converter converter) {
    auto owned = std::make_shared<Selection>(
        Selection{services.simulation, services.compositor, id, index, std::move(work), {}, 0, {}});
    // The call keeps the selection and its steps use it by address: the resource road
    // keeps a call's three steps and what it keeps together until the call ends, and
    // closures this small (a pointer) are kept without an allocation of their own.
    Selection* const selection = owned.get();
    return services.scripting.enqueueAsyncResourceTask(
        [selection] {
            const Game::Entity* entity = activeEntityState(selection->simulation, selection->id);
            if (!entity) return AsyncResult::failure(EntityNotActive);
            const auto& slots = entity->renderables;
            const std::int32_t slot = selection->index;
            if (slot < 0 || static_cast<std::size_t>(slot) >= slots.size() || !slots[static_cast<std::size_t>(slot)]) {
                return AsyncResult::failure(IndexInvalid);
            }
            selection->renderable = slots[static_cast<std::size_t>(slot)];
            selection->activationSequence = entity->activationSequence;
            return AsyncResult::success();
        },
        [selection] {
            selection->result = selection->work(selection->renderable, selection->compositor.getClock());
            return AsyncResult::success();
        },
        [selection] {
            // The renderable goes back to the slot's owners before the promise settles.
            selection->renderable.reset();
            if (!sameEntity(selection->simulation, selection->id, selection->activationSequence)) {
                return AsyncResult::failure(ActivationChangedPresenting);
            }
            return std::move(selection->result);
        },
        std::move(converter), std::move(owned));
}

void addRenderableSlotExports(qjs::Module& module, const RenderableServices& services) {
    module.function("createRenderable", [services](std::uint32_t id, qjs::Value description) {
        return commitRenderable(services, id, std::nullopt, description);
    });
    module.function("replaceRenderable", [services](std::uint32_t id, double index, qjs::Value description) {
        const std::int32_t slot = slotIndex(index);
        if (slot >= MaxRenderableSlots) {
            JSContext* ctx = services.scripting.getJSContext();
            JS_ThrowRangeError(ctx, "%s", RenderableIndexTooLarge);
            throw qjs::exception(ctx);
        }
        return commitRenderable(services, id, slot, description);
    });
    module.function("destroyRenderable", [services](std::uint32_t id, double slot) {
        const std::int32_t index = slotIndex(slot);
        Velmoradin::Simulation& simulation = services.simulation;
        return services.scripting.enqueueAsyncTask([&simulation, id, index] {
            if (index < 0) return AsyncResult::failure(RenderableIndexNegative);
            RenderablePtr released;
            released = Velmoradin::takeRenderableSlot(simulation, id, static_cast<std::size_t>(index));
            return AsyncResult::success();
        });
    });
    module.function("getRenderable", [services](std::uint32_t id, std::int32_t index) {
        return enqueueRenderableTask(services, id, index, [](const RenderablePtr& renderable, double) {
            // In this board's scope, following the slot's renderable: the handle names nothing
            // once the slot or its entity lets the renderable go.
            return AsyncResult::success(Orvek::registerSlotHandle(renderable));
        });
    });
}

void addRenderableAnimationExports(qjs::Module& module, const RenderableServices& services) {
    module.function("addAnimation", [services](std::uint32_t id, std::int32_t index, qjs::Value frames) {
        auto read = readFrames(frames);
        return enqueueRenderableTask(services, id, index, [read](const RenderablePtr& renderable, double) {
            if (read->empty()) return AsyncResult::failure(NoKeyFrames);
            return AsyncResult::success(
                Ops::addAnimation(*renderable, Ops::animationFromFrames(read->data(), read->size())));
        });
    });
    module.function("updateAnimation",
                    [services](std::uint32_t id, std::int32_t index, std::int32_t animation, qjs::Value frames) {
                        auto read = readFrames(frames);
                        return enqueueRenderableTask(
                            services, id, index, [read, animation](const RenderablePtr& renderable, double time) {
                                if (read->empty()) return AsyncResult::failure(NoKeyFrames);
                                if (!Ops::replaceAnimation(*renderable, animation,
                                                          Ops::animationFromFrames(read->data(), read->size()), time)) {
                                    return AsyncResult::failure(AnimationInvalid);
                                }
                                return AsyncResult::success();
                            });
                    });
    module.function("startAnimation", [services](std::uint32_t id, std::int32_t index, std::int32_t animation) {
        return enqueueRenderableTask(services, id, index, [animation](const RenderablePtr& renderable, double time) {
            if (!Ops::startAnimation(*renderable, animation, time)) return AsyncResult::failure(AnimationInvalid);
            return AsyncResult::success();
        });
    });
    module.function("stopAnimation", [services](std::uint32_t id, std::int32_t index) {
        return enqueueRenderableTask(services, id, index, [](const RenderablePtr& renderable, double time) {
            Ops::stopAnimation(*renderable, time);
            return AsyncResult::success();
        });
    });
    module.function("onAnimationEnd", [services](std::uint32_t id, std::int32_t index, std::int32_t animation,
                                                        qjs::Value callback) {
        std::function<void(const double&)> complete;
        if (!callback.isUndefined() && !callback.isNull()) {
            complete = animationEndCallback(
                services.scripting.scopeId(),
                Orvek::makeThreadSafeCallbackRef(services.scripting, std::move(callback), "entity.releaseAnimationCallback"),
                "entity.animationEnd");
        }
        return enqueueRenderableTask(services, id, index,
                                     [animation, complete = std::move(complete)](const RenderablePtr& renderable, double) {
                                         if (!Ops::setAnimationEnd(*renderable, animation, complete)) {
                                             return AsyncResult::failure(AnimationInvalid);
                                         }
                                         return AsyncResult::success();
                                     });
    });
}

}  // namespace Module::EntityExports
