#pragma once
// Shared pieces of "Velmoradin/Entity", whose exports are split by area over the
// EntityModule*.cpp files.
//
// Every export converts its arguments on the script thread, queues one task for the
// board's engine thread and returns the promise at once; the task reads the entity or
// makes one engine call (simulation/EntityCommands.hpp) between fixed steps (no lock: only
// the steps and this thread touch it) and any result travels back in a holder that the
// task fills and the converter reads.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/Point.hpp"
#include "scripting/Binding.hpp"
#include "scripting/GeometryTraits.hpp"
#include "scripting/Scripting.hpp"
#include "simulation/BodyCommands.hpp"
#include "simulation/EntityCommands.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {
class BoardHost;
class BoardRuntime;
class Compositor;
}  // namespace Velmoradin

namespace Orvek {
class Renderable;
}

namespace Module::EntityExports {

using AsyncResult = Orvek::Scripting::AsyncResult;

using Velmoradin::EntityHasNoBody;
using Velmoradin::EntityIdOutsidePool;
using Velmoradin::EntityNotActive;
inline constexpr const char* RenderableIndexNegative = "Renderable index must be non-negative";
inline constexpr double DegreesPerRadian = 57.29577951308232;

struct Services {
    Orvek::Scripting& scripting;
    Velmoradin::Simulation& simulation;
};

// The option rule of the module: a key counts when the options value is truthy and an
// object on which the key is found (inherited keys too).
inline bool hasOption(const qjs::Value& options, const char* key) {
    return options.truthy() && options.isObject() && options.has(key);
}

// A present key's value, converted (ToNumber, ToString, ...) or taken by truthiness.
template <typename T>
void readOption(const qjs::Value& options, const char* key, std::optional<T>& out) {
    if (hasOption(options, key)) out = options.get(key).as<T>();
}
inline void readFlag(const qjs::Value& options, const char* key, std::optional<bool>& out) {
    if (hasOption(options, key)) out = options.get(key).truthy();
}

using Velmoradin::activeEntityState;
using Velmoradin::entityState;

// Output conventions: a number is an integer when it is one that fits 32 bits; uids go
// out as the nearest double.
qjs::Value numberValue(qjs::Context& context, double value);
qjs::Value pointValue(qjs::Context& context, const Point& point);
qjs::Value uidValue(qjs::Context& context, std::uint64_t uid);
inline qjs::Value idValue(qjs::Context& context, std::uint32_t id) { return context.newValue(id); }

using Velmoradin::finitePoint;
using Velmoradin::narrowed;

// A task whose result is one value read by a converter from a shared holder.
template <typename Holder, typename Fill, typename Convert>
qjs::Value readInto(Orvek::Scripting& scripting, Fill fill, Convert convert) {
    auto holder = std::make_shared<Holder>();
    return scripting.enqueueAsyncTask([holder, fill = std::move(fill)]() { return fill(*holder); },
                                      [holder, convert = std::move(convert)](Orvek::Scripting& s, const AsyncResult&) {
                                          return convert(s.getContext(), *holder);
                                      });
}

// A getter: copies one member of the pool entry (whatever its state) for the converter.
template <typename T, typename Convert>
qjs::Value readMember(const Services& services, std::uint32_t id, T Game::Entity::*member, Convert convert) {
    return readInto<T>(
        services.scripting,
        [&simulation = services.simulation, id, member](T& copy) {
            copy = entityState(simulation, id).*member;
            return AsyncResult::success();
        },
        std::move(convert));
}

// A promise rejected with `message` once the queue has taken it, as for any task.
inline qjs::Value rejected(Orvek::Scripting& scripting, const char* message) {
    return scripting.enqueueAsyncTask([message] { return AsyncResult::failure(message); });
}

// What the renderable exports reach besides the entity: the board (its simulation lock and
// id; null in bare harnesses) and the compositor whose renderers load resources.
struct RenderableServices {
    Orvek::Scripting& scripting;
    Velmoradin::Simulation& simulation;
    Velmoradin::Compositor& compositor;
    Velmoradin::BoardHost& host;
    Velmoradin::BoardRuntime* board;
};

// Work on the renderable in slot `index` of entity `id`, run on the process thread with
// the drawing clock's time; see EntityModuleRenderables.cpp.
using RenderableWork = std::function<AsyncResult(const std::shared_ptr<Orvek::Renderable>&, double time)>;
qjs::Value enqueueRenderableTask(const RenderableServices& services, std::uint32_t id, std::int32_t index,
                                 RenderableWork work, Orvek::Scripting::Converter converter = {});

// Export groups, each in the registration order of the module.
void addTransformExports(qjs::Module& module, Services services);      // setTravelVector .. setTransform
void addIdentityExports(qjs::Module& module, Services services);       // setIdentity .. getLogic
void addLocomotionExports(qjs::Module& module, Services services);     // setLocomotion, getLocomotion
void addWaypointExports(qjs::Module& module, Services services);       // setWaypointOptions .. getWaypoints
void addDataExports(qjs::Module& module, Services services);           // defineDataField .. listDataFields
void addBodyExports(qjs::Module& module, Services services);           // addForce .. getBodyAabb
void addRaycastExport(qjs::Module& module, Services services);         // raycast
void addFixtureExports(qjs::Module& module, Services services);        // createFixture .. setCollisionFilter
void addContactsExport(qjs::Module& module, Services services);        // getContacts
void addCallbackExports(qjs::Module& module, Services services);       // interrupt .. unregisterWaypointChanged
void addRenderableSlotExports(qjs::Module& module, const RenderableServices& services);      // createRenderable .. getRenderable
void addRenderableAnimationExports(qjs::Module& module, const RenderableServices& services); // addAnimation .. onAnimationEnd
void addRenderablePropertyExports(qjs::Module& module, const RenderableServices& services);  // setSpriteFrame .. setText
// activateProjectile .. getProjectileSnapshot; `board` (null in bare harnesses) reaches the network.
void addProjectileExports(qjs::Module& module, Services services, Velmoradin::BoardRuntime* board);
// attachUI, detachUI (EntityModuleInterface.cpp)
void addInterfaceAttachmentExports(qjs::Module& module, Services services, Velmoradin::BoardRuntime* board);

}  // namespace Module::EntityExports
