/*
 * Opens and closes a world around a test and offers makers that work on the `world` member, so a
 * derived SetUp has to call this one before it makes bodies.
 */
#pragma once
// A zero-gravity world per test plus small makers for bodies and boxes.
#include <gtest/gtest.h>

#include "physics/Physics.hpp"

class PhysicsWorldFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        b2WorldDef def = b2DefaultWorldDef();
        def.gravity = {0.0f, 0.0f};
        world = b2CreateWorld(&def);
        ASSERT_TRUE(b2World_IsValid(world));
    }

    void TearDown() override
    {
        // A test may destroy the world itself, so the id is checked before it is used.
        if (b2World_IsValid(world)) b2DestroyWorld(world);
    }

    b2BodyId makeBody(b2BodyType type, b2Vec2 position)
    {
        b2BodyDef def = b2DefaultBodyDef();
        def.type = type;
        def.position = position;
        return b2CreateBody(world, &def);
    }

    // `half` is half the side length: the default 0.5 gives a 1 by 1 box.
    b2ShapeId addBox(b2BodyId body, float half = 0.5f, b2ShapeDef def = b2DefaultShapeDef())
    {
        const b2Polygon box = b2MakeBox(half, half);
        return b2CreatePolygonShape(body, &def, &box);
    }

    b2ShapeId addCircle(b2BodyId body, float radius, b2ShapeDef def = b2DefaultShapeDef())
    {
        const b2Circle circle{{0.0f, 0.0f}, radius};
        return b2CreateCircleShape(body, &def, &circle);
    }

    void step(int subSteps = 4) { b2World_Step(world, 1.0f / 60.0f, subSteps); }

    b2WorldId world{};
};
