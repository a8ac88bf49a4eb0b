#pragma once
// The contacts of one entity: the ids of the entities that touched or sensed it since its
// update last cleared them, and the touches going on now.
//
// The set is kept by changes rather than refilled every step: the simulation hands over
// each touch as it begins and ends (from the world's touch log), and a step that ends
// marks the touches going on as contacts. A resting crowd then costs nothing per touching
// pair and step. What a reader sees is the same as if every step had added each touch
// going on after it: the touches going on count once a step has ended since the last
// clear; a touch that ended after such a step is kept in `past`; a touch that began and
// ended within one step never counts.
//
// Threads: part of an entity, under its simulation's rule (Simulation.hpp).
#include <cstdint>
#include <vector>

#include "physics/Physics.hpp"
#include "simulation/ContactSet.hpp"

namespace Game {

class EntityContacts {
public:
    // A contact of one of this entity's shapes touching another entity's shape.
    struct Touch {
        Velmoradin::Physics::b2ShapeId shape;
        Velmoradin::Physics::b2ShapeId otherShape;
        std::uint32_t otherId = 0;
        // The step it began in (the simulation's count of ended steps, plus one).
        std::uint64_t step = 0;
    };

    // ---- what readers see ----
    bool contains(std::uint32_t id) const;
    bool empty() const { return past.empty() && !touchesCount(); }
    // Each id once, in no particular order.
    void list(std::vector<std::uint32_t>& out) const;
    // Sensing and tests add ids directly; they stay until the next clear.
    void insert(std::uint32_t id) { past.insert(id); }
    void clear() {
        past.clear();
        touchesListed = false;
    }

    // ---- touches, kept by the simulation ----
    // In the order they began; one per pair of shapes.
    const std::vector<Touch>& touching() const { return touches; }
    void beginTouch(const Touch& touch) { touches.push_back(touch); }
    // Ends the touch of `shape` with `otherShape` in step `step`; the other entity's id, or
    // 0 when no such touch was kept.
    std::uint32_t endTouch(Velmoradin::Physics::b2ShapeId shape, Velmoradin::Physics::b2ShapeId otherShape, std::uint64_t step);
    // The shapes went between steps: their touches end, and those a step had marked stay
    // contacts until the next clear.
    void dropTouches();
    // Drops the touches without keeping them as contacts (the entity is being reaped).
    void forgetTouches() { touches.clear(); }
    // A step has ended: the touches going on are contacts now. False when there are none.
    bool stepEnded() {
        if (touches.empty()) return false;
        touchesListed = true;
        return true;
    }

private:
    bool touchesCount() const { return touchesListed && !touches.empty(); }

    std::vector<Touch> touches;
    // Ids that stopped touching after a step marked them, and sensed ids.
    ContactSet past;
    // A step has ended with touches going on since the last clear.
    bool touchesListed = false;
};

}  // namespace Game
