// Joint registry: script-visible constraint ids for the physics joints of the world.
//
// Constraint ids count up and wrap from 4,294,967,295 to 1, skipping ids still
// registered, so an id a script holds is not handed to another joint for a long time.
// Joint failures are answers (empty, false), never exceptions: the physics layer's
// errors for stale bodies or bad numbers stop here.
#include <algorithm>
#include <cstdint>

#include "simulation/Simulation.hpp"

namespace Velmoradin {
namespace {

template <typename Create>
std::optional<std::uint32_t> createJoint(Simulation& simulation, Create create) {
    if (B2_IS_NULL(simulation.world) || !b2World_IsValid(simulation.world)) return std::nullopt;
    b2JointId joint{};
    try {
        joint = create();
    } catch (const Physics::PhysicsError&) {
        return std::nullopt;
    }
    return simulation.registerJoint(joint);
}

}  // namespace

std::optional<std::uint32_t> Simulation::createDistanceJoint(const b2DistanceJointDef& def) {
    requireChange("createDistanceJoint");
    return createJoint(*this, [&] { return b2CreateDistanceJoint(world, &def); });
}

std::optional<std::uint32_t> Simulation::createWeldJoint(const b2WeldJointDef& def) {
    requireChange("createWeldJoint");
    return createJoint(*this, [&] { return b2CreateWeldJoint(world, &def); });
}

std::optional<std::uint32_t> Simulation::createPrismaticJoint(const b2PrismaticJointDef& def) {
    requireChange("createPrismaticJoint");
    return createJoint(*this, [&] { return b2CreatePrismaticJoint(world, &def); });
}

std::optional<std::uint32_t> Simulation::createRevoluteJoint(const b2RevoluteJointDef& def) {
    requireChange("createRevoluteJoint");
    return createJoint(*this, [&] { return b2CreateRevoluteJoint(world, &def); });
}

std::optional<std::uint32_t> Simulation::registerJoint(b2JointId joint) {
    requireChange("registerJoint");
    if (B2_IS_NULL(joint) || !b2Joint_IsValid(joint)) return std::nullopt;
    std::uint32_t candidate = nextJointId == 0 ? 1 : nextJointId;
    while (joints.contains(candidate)) candidate = candidate == UINT32_MAX ? 1 : candidate + 1;
    nextJointId = candidate + 1 == 0 ? 1 : candidate + 1;
    joints.insert_or_assign(candidate, joint);
    jointConstraintIds.insert_or_assign(b2StoreJointId(joint), candidate);
    b2Joint_SetUserData(joint, reinterpret_cast<void*>(static_cast<std::uintptr_t>(candidate)));
    return candidate;
}

bool Simulation::destroyJoint(const std::uint32_t constraintId) {
    requireChange("destroyJoint");
    if (B2_IS_NULL(world) || constraintId == 0) return false;
    const auto found = joints.find(constraintId);
    if (found == joints.end() || B2_IS_NULL(found->second) || !b2Joint_IsValid(found->second)) return false;
    const b2JointId joint = found->second;
    b2DestroyJoint(joint);
    jointConstraintIds.erase(b2StoreJointId(joint));
    joints.erase(found);
    return true;
}

bool Simulation::isJointActive(const std::uint32_t constraintId) const {
    requireRead("isJointActive");
    const auto found = joints.find(constraintId);
    return found != joints.end() && B2_IS_NON_NULL(found->second) && b2Joint_IsValid(found->second);
}

std::vector<std::uint32_t> Simulation::getEntityJoints(const std::uint32_t entityId) const {
    std::vector<std::uint32_t> out;
    const Game::Entity* entity = getEntity(entityId);
    if (entity == nullptr || !entity->hasValidBody()) return out;
    const int count = b2Body_GetJointCount(entity->body);
    if (count < 1) return out;
    std::vector<b2JointId> attached(static_cast<std::size_t>(count));
    attached.resize(static_cast<std::size_t>(b2Body_GetJoints(entity->body, attached.data(), count)));
    for (const b2JointId joint : attached) {
        const auto found = jointConstraintIds.find(b2StoreJointId(joint));
        if (found != jointConstraintIds.end()) out.push_back(found->second);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void Simulation::resetJointRegistry() {
    requireChange("resetJointRegistry");
    joints.clear();
    jointConstraintIds.clear();
    nextJointId = 1;
}

// Reaping destroys the body and with it its joints; their registry entries go too, or the
// registry would grow by every joint that ever died with an entity.
void Simulation::forgetJointsOf(const Game::Entity& entity) {
    if (joints.empty() || !entity.hasValidBody()) return;
    const int count = b2Body_GetJointCount(entity.body);
    if (count < 1) return;
    std::vector<b2JointId> attached(static_cast<std::size_t>(count));
    attached.resize(static_cast<std::size_t>(b2Body_GetJoints(entity.body, attached.data(), count)));
    for (const b2JointId joint : attached) {
        const auto found = jointConstraintIds.find(b2StoreJointId(joint));
        if (found == jointConstraintIds.end()) continue;
        joints.erase(found->second);
        jointConstraintIds.erase(found);
    }
}

}  // namespace Velmoradin
