#pragma once
// A fresh simulation per test plus makers for entities with bodies and shapes.
#include <gtest/gtest.h>

#include <memory>

#include "simulation/Simulation.hpp"

class SimulationFixture : public ::testing::Test {
protected:
    static constexpr double Step = 1.0 / 30.0;

    Game::Entity& spawnEntity() { return *sim->getEntity(sim->spawn()); }

    // An entity with a dynamic body at `at` and no shapes yet.
    Game::Entity& spawnWithBody(Point at, b2BodyType type = b2_dynamicBody) {
        Game::Entity& entity = spawnEntity();
        b2BodyDef def = b2DefaultBodyDef();
        def.type = type;
        def.position = {at.x, at.y};
        entity.createBody(sim->world, def);
        entity.setPosition(at);
        return entity;
    }

    b2ShapeId addBox(Game::Entity& entity, float half, b2Vec2 centre = {0.0f, 0.0f}, b2ShapeDef def = contactDef()) {
        const b2Polygon box = b2MakeOffsetBox(half, half, centre, b2Rot_identity);
        return entity.createPolygonShape(def, box);
    }

    static b2ShapeDef contactDef() {
        b2ShapeDef def = b2DefaultShapeDef();
        def.enableSensorEvents = true;
        def.enableContactEvents = true;
        return def;
    }

    std::unique_ptr<Velmoradin::Simulation> sim = std::make_unique<Velmoradin::Simulation>();
};
