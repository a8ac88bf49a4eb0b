// Bounds of every renderable kind as callers see them through the base: local bounds in the
// renderable's own units, global bounds without the transform applied, and content-alignment
// bounds that follow the kind's local bounds.
#include <gtest/gtest.h>

#include <memory>

#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Panel.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/TileMap.hpp"

namespace {

using Orvek::Renderable;

// The braces set the colour and texture coordinates to zero, since the bounds depend on the
// position only.
vkr::Vertex vertexAt(float x, float y, float z = 0.0f) {
    vkr::Vertex v{};
    v.position = glm::vec3(x, y, z);
    return v;
}

TEST(RenderableBounds, EveryKindReportsItsBoundsThroughTheBase) {
    // Declared before the cases, so it is destroyed after the renderables that were given its
    // address.
    vk::Texture texture(32, 32);
    struct Case {
        const char* kind;
        std::unique_ptr<Renderable> renderable;
        Point min;
        Point max;
    };
    std::vector<Case> cases;

    cases.push_back(
        {"box", std::make_unique<Orvek::Box>(AABB(10, 20, 50, 40), 4.0f, 4, glm::vec4(1.0f)), {10, 20}, {50, 40}});
    cases.push_back(
        {"circle", std::make_unique<Orvek::Circle>(AABB(-5, -5, 15, 25), glm::vec4(1.0f), 16), {-5, -5}, {15, 25}});

    auto panel = std::make_unique<Orvek::Panel>(Orvek::Panel::Type::Stretched);
    panel->setTexture(&texture);
    // The bounds come from the frame's size, 100 by 50, and not from the 32 by 32 texture area it
    // shows.
    panel->frames.assign(1, Orvek::Panel::Frame{{100, 50}, {}, AABB(0, 0, 32, 32), glm::vec4(1.0f)});
    cases.push_back({"panel", std::move(panel), {0, 0}, {100, 50}});

    auto sprite = std::make_unique<Orvek::Sprite>();
    sprite->setTexture(&texture);
    sprite->frames.assign(1, Orvek::Sprite::Frame{{16, 24}, {}, AABB(0, 0, 16, 24), glm::vec4(1.0f)});
    cases.push_back({"sprite", std::move(sprite), {0, 0}, {16, 24}});

    auto map = std::make_unique<Orvek::TileMap>();
    // 3 columns of 10 and 2 rows of 8 give 30 by 16. The tile size in the texture, 16 by 16, plays
    // no part, and neither do the entries that are 0.
    map->setMapShape({3, 2});
    map->setTileSize({10, 8});
    map->setTileTextureSize({16, 16});
    map->setMapData({1, 0, 0, 0, 0, 1});
    map->setTexture(&texture);
    cases.push_back({"tile map", std::move(map), {0, 0}, {30, 16}});

    // The bounds enclose the points alone: a width of 2 does not push them out by 1 on each side.
    auto line = std::make_unique<Orvek::Polyline>(2.0f, glm::vec4(1.0f), Orvek::Polyline::WidthSpace::World);
    line->setPoints({{Point(-4, 3), 0, {}, {}}, {Point(6, -2), 0, {}, {}}});
    cases.push_back({"polyline", std::move(line), {-4, -2}, {6, 3}});

    auto mesh = std::make_unique<Renderable>(Renderable::Type::Mesh);
    vkr::Model geometry;
    // The smallest and largest x and y come from different vertices, so the box has to be gathered
    // per axis: x from -2 to 3, y from -1 to 5.
    geometry.vertices = {vertexAt(3, -1, 7), vertexAt(-2, 5, -9)};
    geometry.indices = {0, 1, 0};
    mesh->setModelGeometry(std::move(geometry));
    cases.push_back({"mesh (z ignored)", std::move(mesh), {-2, -1}, {3, 5}});

    // With no vertices to measure, the result is a zero box rather than one left at its starting
    // limits.
    cases.push_back({"empty mesh", std::make_unique<Renderable>(Renderable::Type::Mesh), {0, 0}, {0, 0}});
    cases.push_back({"none", std::make_unique<Renderable>(Renderable::Type::None), {0, 0}, {0, 0}});

    for (Case& c : cases) {
        Renderable& r = *c.renderable;
        // Bounds are not moved by the transform.
        r.setPosition(1000.0f, -1000.0f);
        // A scale of 3 would turn the box's 40 by 20 into 120 by 60 if any of the bounds below
        // included the transform.
        r.setScale(3.0f, 3.0f);
        r.prepare();
        const AABB local = r.getLocalBoundsAABB();
        EXPECT_EQ(local.min, c.min) << c.kind;
        EXPECT_EQ(local.max, c.max) << c.kind;
        EXPECT_EQ(local.size, c.max - c.min) << c.kind;
        EXPECT_EQ(r.getGlobalBoundsAABB().min, local.min) << c.kind;
        EXPECT_EQ(r.getGlobalBoundsAABB().max, local.max) << c.kind;
        EXPECT_EQ(r.getContentAlignmentBoundsAABB().min, local.min) << c.kind;
        EXPECT_EQ(r.getContentAlignmentBoundsAABB().max, local.max) << c.kind;
    }
}

// The corner (10, 10) is first doubled by the animation to (20, 20), then moved by (5, 7) to (25,
// 27), and last by the parent to (125, 27). With the animation applied after the box's own
// position it would end at (130, 34).
TEST(RenderableBounds, LogicalTransformIsParentTimesOwnTimesAnimation) {
    Orvek::Box box(AABB(0, 0, 10, 10), 0.0f, 1, glm::vec4(1.0f));
    box.setPosition(5.0f, 7.0f);
    box.animationTransformable.setScale(2.0f, 2.0f);
    glm::mat4 parent(1.0f);
    // glm stores matrices by column, so index 3 is the translation column.
    parent[3] = glm::vec4(100.0f, 0.0f, 0.0f, 1.0f);
    const glm::vec4 corner = box.getLogicalTransform(parent) * glm::vec4(10.0f, 10.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(corner.x, 125.0f);
    EXPECT_FLOAT_EQ(corner.y, 27.0f);
    // Comparing addresses shows that the getter hands out the pose's own matrix and not a copy.
    EXPECT_EQ(&box.getAnimationTransform(), &box.animationTransformable.getTransform());
}

}  // namespace
