// "Velmoradin/Board": the exports that work with an entity of any board from outside it:
// its published presentation, interface elements pinned to it, and overlays drawn with it.
// Arguments are read on the calling script thread; the work runs in one process-thread
// task against the board's snapshot and registries (boards/BoardPresentation.cpp).
//
// Unsigned 64-bit values (uid, activation) cross as numbers while they are safe integers
// and as BigInts above 2^53 - 1, so no uid reaches a script rounded; the activation
// reader takes both forms.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "boards/BoardHost.hpp"
#include "boards/BoardRenderableResources.hpp"
#include "compositor/Compositor.hpp"
#include "modules/BoardPresentationExports.hpp"
#include "modules/RenderableDescription.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/Renderable.hpp"
#include "scripting/GeometryTraits.hpp"
#include "ui/UiRegistry.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardHost;
using Velmoradin::BoardRuntime;

constexpr const char* ActivationChanged = "Entity activation changed before overlay creation";
constexpr const char* InvalidActivation = "Entity activation must be a nonnegative safe integer";
// 2^53 - 1, the last value up to which a double tells neighbouring integers apart: 2^53 + 1 would
// already be rounded to 2^53.
constexpr double MaxSafeInteger = 9007199254740991.0;

// A finite whole number from 0 to 2^53 - 1, or a BigInt from 0 to 2^64 - 1.
std::uint64_t readActivation(const qjs::Value& value) {
    JSContext* ctx = value.context();
    if (JS_IsBigInt(ctx, value.raw())) {
        const char* text = JS_ToCString(ctx, value.raw());
        if (!text) throw qjs::exception(ctx);
        // The digits are checked first because strtoull accepts a minus sign and wraps: "-1" would
        // come back as 18446744073709551615 instead of being refused.
        const bool digits = text[0] != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
        // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by
        // earlier code would refuse a good value. With it cleared, 18446744073709551616, one above
        // the maximum, is the case that sets it.
        errno = 0;
        const unsigned long long parsed = digits ? std::strtoull(text, nullptr, 10) : 0;
        const bool inRange = digits && errno != ERANGE;
        // Released before the throw below, which would otherwise leak the engine's string; the
        // number has already been parsed out of it.
        JS_FreeCString(ctx, text);
        if (!inRange) throw std::runtime_error(InvalidActivation);
        return parsed;
    }
    if (!value.isNumber()) throw std::runtime_error(InvalidActivation);
    const double number = value.as<double>();
    // Written as a negated range so that NaN, for which each comparison is false, is refused as
    // well. The truncation test then refuses fractions such as 1.5.
    if (!(number >= 0.0 && number <= MaxSafeInteger) || std::trunc(number) != number) {
        throw std::runtime_error(InvalidActivation);
    }
    return static_cast<std::uint64_t>(number);
}

// The counterpart of readActivation: 9007199254740991 leaves as a number and 9007199254740992 as a
// BigInt, and a script can hand either back unchanged.
qjs::Value unsignedValue(qjs::Context& context, std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(MaxSafeInteger)) return context.newValue(static_cast<double>(value));
    return qjs::Value(context.ctx, JS_NewBigUint64(context.ctx, value));
}

// Makes script objects, so it may run only on the thread of the given context; entityPresentation
// calls it from its second function for that reason.
qjs::Value presentationValue(qjs::Context& context, const BoardRuntime::EntityPresentation& record) {
    qjs::Value object = context.newObject();
    object.set("localId", record.localId);
    object.set("activationSequence", unsignedValue(context, record.activationSequence));
    object.set("uid", unsignedValue(context, record.uid));
    object.set("position", record.currentPosition);
    qjs::Value box = context.newObject();
    // The corners are copied whatever this flag says, so a script has to look at it before it
    // relies on min and max.
    box.set("hasFixtures", record.hasFixtures);
    box.set("min", record.bodyAabb.min);
    box.set("max", record.bodyAabb.max);
    object.set("bodyAabb", box);
    qjs::Value waypoints = context.newObject();
    // Independent of the list: points are reported even while no travel is active.
    waypoints.set("active", record.waypointTravelActive);
    qjs::Value points = context.newArray();
    std::uint32_t index = 0;
    for (const auto& entry : record.waypoints) {
        qjs::Value point = context.newObject();
        point.set("x", static_cast<double>(entry.point.x));
        point.set("y", static_cast<double>(entry.point.y));
        // Two names cover the whole enumeration: a point type other than System reaches the script
        // as "user".
        const bool system = entry.type == Game::Entity::WaypointComponent::PointType::System;
        point.set("type", std::string(system ? "system" : "user"));
        points.set(index++, point);
    }
    waypoints.set("points", points);
    object.set("waypoints", waypoints);
    return object;
}

// A point option counts only when truthy; its components are read as numbers.
void readPointOption(const qjs::Value& options, const char* key, Point& out, bool* given = nullptr) {
    qjs::Value value = options.get(key);
    // A missing, null or otherwise falsy option leaves both the point and the flag at the values
    // the caller set.
    if (!value.truthy()) return;
    out = value.as<Point>();
    if (given) *given = true;
}

// The calling context's interface for the window: a board's own layer of that window,
// or the window's interface for the host script.
std::shared_ptr<Orvek::UserInterface> callersInterface(std::uint32_t windowId) {
    Orvek::UiRegistry* registry = Orvek::resolveUiProvider().registry;
    if (!registry) return nullptr;
    const auto found = registry->interfaces.find(windowId);
    return found == registry->interfaces.end() ? nullptr : found->second;
}

}  // namespace

void addBoardPresentationExports(qjs::Module& module, Orvek::Scripting& scripting, BoardHost& host,
                                 Velmoradin::Compositor& compositor) {
    Orvek::Scripting* s = &scripting;
    // The address of the scripting serves as an owner token: attachUI stores it in the attachment,
    // and detachUI and removeEntityOverlay present it again. It is passed as an opaque pointer and
    // is not dereferenced here.
    const void* scopeKey = &scripting;

    module.function("entityPresentation", [s, &host](std::uint32_t boardId, std::uint32_t entityId) {
        auto slot = std::make_shared<std::optional<BoardRuntime::EntityPresentation>>();
        return s->enqueueAsyncProcessTask(
            [&host, boardId, entityId, slot] {
                // An unknown board leaves the slot empty, just like an entity without a
                // presentation, so the script gets null in both cases and no rejection.
                if (BoardRuntime* board = host.getBoard(boardId)) {
                    *slot = board->getEntityPresentation(entityId);
                    // No renderable reference travels to the script thread.
                    if (*slot) (*slot)->renderables.clear();
                }
                return AsyncResult::success();
            },
            [slot](Orvek::Scripting& target, const AsyncResult&) {
                qjs::Context& context = target.getContext();
                return *slot ? presentationValue(context, **slot) : context.null();
            });
    });

    module.function("attachUI", [s, &host, scopeKey](std::uint32_t boardId, std::uint32_t entityId, qjs::Value activation,
                                                     std::uint32_t windowId, std::int32_t elementId, qjs::Value options) {
        BoardRuntime::UiEntityAttachment attachment;
        attachment.entityId = entityId;
        // A malformed activation throws at once in the calling script, before anything is queued.
        // It is required even when worldPosition is given and the sequence is not compared later.
        attachment.activationSequence = readActivation(activation);
        attachment.windowId = windowId;
        attachment.elementId = elementId;
        attachment.scopeKey = scopeKey;
        // Reading a key of undefined or null throws the engine's error here, synchronously.
        readPointOption(options, "worldOffset", attachment.worldOffset);
        readPointOption(options, "screenOffset", attachment.screenOffset);
        // Giving this point also sets useWorldPosition, which makes the task skip the entity
        // check.
        readPointOption(options, "worldPosition", attachment.worldPosition, &attachment.useWorldPosition);
        qjs::Value hide = options.get("hideOffscreen");
        // Only undefined keeps the default. An explicit null counts as falsy and turns hiding off,
        // unlike the point options, where null means not given.
        if (!hide.isUndefined()) attachment.hideOffscreen = hide.truthy();
        return s->enqueueAsyncProcessTask([&host, boardId, attachment]() mutable {
            BoardRuntime* board = host.getBoard(boardId);
            if (!board) return AsyncResult::success(false);
            if (!attachment.useWorldPosition) {
                const auto record = board->getEntityPresentation(attachment.entityId);
                // Time passes between the script's call and this task, so the entity may be gone
                // or activated anew. Comparing sequences keeps the element from being pinned to a
                // later activation under the same id.
                if (!record || record->activationSequence != attachment.activationSequence) return AsyncResult::success(false);
            }
            auto ui = callersInterface(attachment.windowId);
            if (!ui || !ui->findElement(attachment.elementId)) return AsyncResult::success(false);
            // The attachment shares ownership of the interface that was just checked, so it stays
            // alive while the attachment is held.
            attachment.ui = ui;
            return AsyncResult::success(board->attachUiToEntity(std::move(attachment)));
        });
    });

    module.function("detachUI", [s, &host, scopeKey](std::uint32_t boardId, std::uint32_t entityId, std::uint32_t windowId,
                                                     std::int32_t elementId) {
        return s->enqueueAsyncProcessTask([&host, scopeKey, boardId, entityId, windowId, elementId] {
            BoardRuntime* board = host.getBoard(boardId);
            // False covers both a missing board and a detach that the board declined; neither
            // rejects the promise.
            return AsyncResult::success(board && board->detachUiFromEntity(entityId, windowId, elementId, scopeKey));
        });
    });

    module.function("createEntityOverlay", [s, &host, &compositor](std::uint32_t boardId, std::uint32_t entityId,
                                                                   qjs::Value activation, qjs::Value description) {
        const std::uint64_t sequence = readActivation(activation);
        // The description is a script value, so the renderable is built here on the script thread,
        // and only the finished object goes to the process thread.
        std::shared_ptr<Orvek::Renderable> renderable = Velmoradin::Scripting::createRenderable(description);
        return s->enqueueAsyncProcessTask([s, &host, &compositor, boardId, entityId, sequence, renderable] {
            BoardRuntime* board = host.getBoard(boardId);
            if (!board) return AsyncResult::failure(BoardNotFound);
            // Resources come from the window the overlay is drawn in.
            if (renderable) Velmoradin::resolveBoardRenderableResources(*renderable, compositor, host, boardId);
            // The owner passed is `s`, the same address as the scope key that removeEntityOverlay
            // presents later.
            const std::uint32_t handle = board->createEntityOverlay(entityId, sequence, renderable, s);
            // Handle 0 means that no overlay was made, so scripts never receive it as a valid
            // handle.
            if (handle == 0) return AsyncResult::failure(ActivationChanged);
            return AsyncResult::success(handle);
        });
    });

    module.function("removeEntityOverlay", [s, &host, scopeKey](std::uint32_t boardId, std::uint32_t handle) {
        return s->enqueueAsyncProcessTask([&host, scopeKey, boardId, handle] {
            if (BoardRuntime* board = host.getBoard(boardId)) board->removeEntityOverlay(handle, scopeKey);
            // Resolves true even if the board is gone or the handle is unknown, so a script can
            // remove an overlay twice without handling an error.
            return AsyncResult::success(true);
        });
    });
}

}  // namespace Module
