// Render items of a simulation: placement at the interpolated transform and the draw order
// of the item set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "renderables/EntityRender.hpp"
#include "renderables/Renderable.hpp"
#include "simulation_fixture.hpp"

namespace {

using Orvek::Renderable;

std::shared_ptr<Renderable> addRenderable(Game::Entity& entity, std::int32_t layer = 0,
                                          Renderable::Type type = Renderable::Type::Box) {
    auto renderable = std::make_shared<Renderable>(type);
    renderable->layer = layer;
    entity.renderables.push_back(renderable);
    return renderable;
}

std::vector<Renderable*> order(const Game::RenderItems& items) {
    std::vector<Renderable*> result;
    for (const auto& item : items) result.push_back(item.renderable.get());
    return result;
}

}  // namespace

TEST(RenderDepth, TruncatesTowardZeroAndClampsWhatAnIntCannotHold) {
    constexpr auto Max = std::numeric_limits<std::int32_t>::max();
    constexpr auto Min = std::numeric_limits<std::int32_t>::min();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float y;
        std::int32_t depth;
    } cases[] = {
        {5.9f, 5},          {5.2f, 5},        {-0.5f, 0},           {-5.9f, -5},     {2147483520.0f, 2147483520},
        {2147483648.0f, Max}, {3e9f, Max},    {1e38f, Max},         {inf, Max},      {-2147483648.0f, Min},
        {-3e9f, Min},       {-1e38f, Min},    {-inf, Min},          {std::nanf(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Game::renderDepth(c.y), c.depth) << "depth of y " << c.y;
}

using RenderItems = SimulationFixture;

TEST_F(RenderItems, ItemsOrderByLayerThenDepthAndKeepInsertionOrderOnTies) {
    Game::Entity& lower = spawnEntity();
    lower.setPosition(Point(0.0f, 5.9f));
    Game::Entity& upper = spawnEntity();
    upper.setPosition(Point(0.0f, 5.2f));
    Game::Entity& top = spawnEntity();
    top.setPosition(Point(0.0f, -0.5f));
    // Beyond what a position may be set to, as a corrupt replica could still carry.
    Game::Entity& far = spawnEntity();
    far.position = far.previousPosition = Point(0.0f, std::numeric_limits<float>::infinity());

    Renderable* a = addRenderable(lower).get();
    Renderable* b = addRenderable(upper).get();
    Renderable* c = addRenderable(top).get();
    Renderable* front = addRenderable(top, 1).get();
    Renderable* d = addRenderable(far).get();

    Game::RenderItems items;
    Velmoradin::renderSimulation(*sim, items, 0.0, 1.0);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(order(items), (std::vector<Renderable*>{c, a, b, d, front}))
        << "layer 0 by depth (0, 5, 5 in insertion order, then the far one), layer 1 last";
    auto it = items.begin();
    EXPECT_EQ(it->depth, 0) << "y -0.5 truncates to 0";
    EXPECT_EQ(std::next(it, 3)->depth, std::numeric_limits<std::int32_t>::max()) << "an infinite y clamps";
}

TEST(RenderItemList, AnInsertAfterAReadIsSortedIntoPlaceAndAClearedListStartsAfresh) {
    auto first = std::make_shared<Renderable>(Renderable::Type::Box);
    auto second = std::make_shared<Renderable>(Renderable::Type::Box);
    auto back = std::make_shared<Renderable>(Renderable::Type::Box);
    Game::RenderItems items;
    items.insert({0, 3, first});
    items.insert({0, 3, second});
    EXPECT_EQ(order(items), (std::vector<Renderable*>{first.get(), second.get()}));
    items.insert({-1, 9, back});
    EXPECT_EQ(order(items), (std::vector<Renderable*>{back.get(), first.get(), second.get()}))
        << "a lower layer inserted after the list was read comes first";
    items.clear();
    EXPECT_TRUE(items.empty());
    items.insert({0, 3, second});
    items.insert({0, 3, first});
    EXPECT_EQ(order(items), (std::vector<Renderable*>{second.get(), first.get()}))
        << "after a clear, ties keep the new insertion order";
}

TEST_F(RenderItems, RenderablesArePlacedAtTheInterpolatedTransformAndDisabledOnesAreNotCollected) {
    Game::Entity& entity = spawnEntity();
    entity.previousPosition = Point(0.0f, 20.0f);
    entity.position = Point(20.0f, 20.0f);
    entity.previousDirection = Angle::fromDegrees(90);
    entity.direction = Angle::fromDegrees(90);
    auto shown = addRenderable(entity);
    shown->offset = Point(1.0f, 0.0f);
    shown->offsetRotation = Angle::fromDegrees(10);
    shown->setOrigin(0.5f, 0.5f);
    auto hidden = addRenderable(entity);
    hidden->enabled = false;
    entity.renderables.push_back(nullptr);

    Game::RenderItems items;
    Game::renderEntity(entity, items, 1.0, 0.5);
    ASSERT_EQ(items.size(), 1u) << "the disabled renderable and the empty slot add nothing";
    EXPECT_EQ(items.begin()->renderable, shown);
    EXPECT_NEAR(shown->getPosition().x, 9.5f, 1e-4f) << "(10, 20) + offset (1, 0) turned by 90 degrees - origin";
    EXPECT_NEAR(shown->getPosition().y, 20.5f, 1e-4f);
    EXPECT_NEAR(shown->getRotation().radians * DegreesPerRadian, 100.0, 1e-3);
    EXPECT_NEAR(hidden->getPosition().x, 10.0f, 1e-4f) << "a disabled renderable is still placed";
}
