// "Velmoradin/Entity" `attachUI` and `detachUI`: pin an element of this board's own
// interface layer to one of its entities, so the element follows the entity on screen.
// The pins live in the board runtime; the window composition moves the elements.
//
// `attachUI` runs in three steps: the engine thread checks that the entity is active and
// takes its activation sequence (so a destroyed or reused id is recognised later), the
// process thread looks the element up in the board's registry (no interface is made
// here) and files the pin, and the engine thread answers. `detachUI` is one process task.
#include <memory>

#include "boards/BoardRuntime.hpp"
#include "modules/EntityExports.hpp"
#include "native/ThreadScopes.hpp"
#include "ui/UiRegistry.hpp"

namespace Module::EntityExports {
namespace {

// A key counts when the options are truthy and hold it, even with the value undefined.
Point pointOption(const qjs::Value& options, const char* key) {
    if (!hasOption(options, key)) return Point();
    const qjs::Value value = options.get(key);
    return value.isUndefined() ? Point() : value.as<Point>();
}

// The board's own interface of the window, or null; never creates one.
std::shared_ptr<Orvek::UserInterface> boardInterface(Velmoradin::BoardRuntime& board, std::uint32_t windowId) {
    const auto found = board.uiRegistry.interfaces.find(windowId);
    return found == board.uiRegistry.interfaces.end() ? nullptr : found->second;
}

}  // namespace

void addInterfaceAttachmentExports(qjs::Module& module, Services services, Velmoradin::BoardRuntime* board) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    const void* scopeKey = &scripting;

    module.function("attachUI", [&scripting, &simulation, board, scopeKey](std::uint32_t entityId, std::uint32_t windowId,
                                                                           std::int32_t elementId, qjs::Value options) {
        auto pin = std::make_shared<Velmoradin::BoardRuntime::UiEntityAttachment>();
        pin->entityId = entityId;
        pin->windowId = windowId;
        pin->elementId = elementId;
        pin->scopeKey = scopeKey;
        pin->worldOffset = pointOption(options, "worldOffset");
        pin->screenOffset = pointOption(options, "screenOffset");
        if (hasOption(options, "hideOffscreen")) pin->hideOffscreen = options.get("hideOffscreen").truthy();
        auto attached = std::make_shared<bool>(false);
        return scripting.enqueueAsyncResourceTask(
            [&simulation, pin] {
                const Game::Entity* entity = activeEntityState(simulation, pin->entityId);
                if (entity == nullptr) return AsyncResult::failure(EntityNotActive);
                pin->activationSequence = entity->activationSequence;
                return AsyncResult::success();
            },
            [board, pin, attached] {
                if (board == nullptr) return AsyncResult::success();
                const std::shared_ptr<Orvek::UserInterface> ui = boardInterface(*board, pin->windowId);
                if (!ui || !ui->findElement(pin->elementId)) return AsyncResult::success();
                pin->ui = ui;
                *attached = board->attachUiToEntity(*pin);
                return AsyncResult::success();
            },
            [attached] { return AsyncResult::success(*attached); });
    });

    module.function("detachUI", [&scripting, board, scopeKey](std::uint32_t entityId, std::uint32_t windowId,
                                                              std::int32_t elementId) {
        return scripting.enqueueAsyncProcessTask([board, scopeKey, entityId, windowId, elementId] {
            if (board == nullptr) return AsyncResult::success(false);
            const bool removed = board->detachUiFromEntity(entityId, windowId, elementId, scopeKey);
            if (removed) {
                if (const std::shared_ptr<Orvek::UserInterface> ui = boardInterface(*board, windowId)) {
                    if (board->uiRegistry.timeSource) ui->time = board->uiRegistry.timeSource();
                    // A pin that hid its element off screen gives it back shown.
                    if (Orvek::UserInterface::Element* element = ui->findElement(elementId)) {
                        element->enabled = true;
                        element->layoutDirty = true;
                    }
                }
            }
            return AsyncResult::success(removed);
        });
    });
}

}  // namespace Module::EntityExports
