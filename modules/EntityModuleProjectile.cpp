// "Velmoradin/Entity": projectiles. An entity with a body is launched from a position or
// a weapon's muzzle; the simulation does the launch, and the board's replication hands it
// to the peers in full.
#include "boards/BoardProjectiles.hpp"
#include "modules/EntityExports.hpp"
#include "modules/FixtureDescription.hpp"

namespace Module::EntityExports {
namespace {

using Velmoradin::ProjectileLaunch;
using Velmoradin::ProjectileLaunched;
using Velmoradin::ProjectileSnapshot;

// Keys are read in a fixed order without a presence test: a missing key converts from
// undefined, and options that are not an object throw on the first read.
ProjectileLaunch readLaunch(std::uint32_t id, const qjs::Value& options) {
    ProjectileLaunch read;
    read.id = id;
    read.position = options.get("position").as<Point>();
    // Numbers are read as double and then narrowed to what the launch holds. This function tests
    // no range, so whatever it reads goes on to launchProjectile.
    read.direction = narrowed(options.get("direction").as<double>());
    read.speed = narrowed(options.get("speed").as<double>());
    // Read as signed and cast to unsigned, which works modulo 2^32: -1 becomes 4294967295, and
    // -1294967296 becomes 3000000000. activationId below is read the same way.
    read.weaponId = static_cast<std::uint32_t>(options.get("weaponId").as<std::int32_t>());
    // Any truthy value turns this on, not just true; a missing key is undefined and so turns it
    // off.
    read.inheritWeaponDirection = options.get("inheritWeaponDirection").truthy();
    read.muzzleOffset = narrowed(options.get("muzzleOffset").as<double>());
    read.activationId = static_cast<std::uint32_t>(options.get("activationId").as<std::int32_t>());
    // The default filter is handed to the parser as its fallback, and withReservedBit is applied
    // last, on the parsed result. In the other order, the script's own collision options would be
    // read after the bit was dealt with.
    read.filter = Velmoradin::withReservedBit(
        parseFixtureFilterFromJS(options.get("collision"), Velmoradin::defaultCollisionFilter()));
    return read;
}

qjs::Value snapshotObject(qjs::Context& context, const ProjectileSnapshot& s) {
    // Used as the converter of getProjectileSnapshot: it needs a script context, so it runs apart
    // from the task that takes the snapshot and works on the copied struct alone.
    qjs::Value object = context.newObject();
    object.set("position", pointValue(context, s.position));
    object.set("direction", numberValue(context, s.direction));
    object.set("linearVelocity", pointValue(context, s.linearVelocity));
    object.set("bodyPosition", pointValue(context, s.bodyPosition));
    object.set("bodyDirection", numberValue(context, s.bodyDirection));
    object.set("angularVelocity", numberValue(context, s.angularVelocity));
    object.set("bodyEnabled", s.bodyEnabled);
    object.set("renderEnabled", s.renderEnabled);
    object.set("replicationGeneration", s.replicationGeneration);
    // Script numbers are doubles, so the step is exact up to 2^53 (9007199254740992); beyond that,
    // neighbouring steps can come out equal.
    object.set("physicsStep", numberValue(context, static_cast<double>(s.physicsStep)));
    object.set("physicsTime", numberValue(context, s.physicsTime));
    return object;
}

}  // namespace

// The board pointer is captured as it is and passed on without a null test here, so
// launchProjectile and stopProjectile receive it even when it is null. When it is set, it must
// stay valid until the queued tasks have run.
void addProjectileExports(qjs::Module& module, Services services, Velmoradin::BoardRuntime* board) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("activateProjectile", [&scripting, &simulation, board](std::uint32_t id, qjs::Value options) {
        // Read before anything is queued: options that throw leave no task behind, and the closure
        // carries a finished launch instead of a script value.
        const ProjectileLaunch launch = readLaunch(id, options);
        return readInto<ProjectileLaunched>(
            scripting,
            [&simulation, board, launch](ProjectileLaunched& out) {
                // The returned struct is stored whole in the holder, and the converter below takes
                // the three values for the script from it.
                out = Velmoradin::launchProjectile(simulation, board, launch);
                return AsyncResult::success();
            },
            [](qjs::Context& context, const ProjectileLaunched& a) {
                qjs::Value object = context.newObject();
                object.set("position", pointValue(context, a.position));
                object.set("weaponPosition", pointValue(context, a.weaponPosition));
                object.set("direction", numberValue(context, a.direction));
                return object;
            });
    });
    module.function("deactivateProjectile", [&scripting, &simulation, board](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, board, id] {
            Velmoradin::stopProjectile(simulation, board, id);
            return AsyncResult::success();
        });
    });
    module.function("getReplicationGeneration", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] {
            // Unlike getProjectileSnapshot, this one insists on an active entity and fails
            // otherwise, so a generation is never reported for an idle entry.
            const Game::Entity* entity = activeEntityState(simulation, id);
            if (!entity) return AsyncResult::failure(EntityNotActive);
            return AsyncResult::success(entity->replicationGeneration);
        });
    });
    module.function("getProjectileSnapshot", [&scripting, &simulation](std::uint32_t id) {
        return readInto<ProjectileSnapshot>(
            scripting,
            [&simulation, id](ProjectileSnapshot& s) {
                // No activity test is made here; what an idle entity gives is left to
                // projectileSnapshot.
                s = Velmoradin::projectileSnapshot(simulation, id);
                return AsyncResult::success();
            },
            snapshotObject);
    });
}

}  // namespace Module::EntityExports
