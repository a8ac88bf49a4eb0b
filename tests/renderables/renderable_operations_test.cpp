// The engine operations the renderable script modules and plug-ins share, and a
// renderable's hold on a texture it does not own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "renderables/Box.hpp"
#include "renderables/RenderableOperations.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/TileMap.hpp"

namespace Ops = Orvek::RenderableOps;

namespace {

PirnUiAnimationFrame frameAt(double time) {
    PirnUiAnimationFrame f{};
    f.time = time;
    f.hasPosition = 1;
    f.position = {static_cast<float>(time), 0.0f};
    return f;
}

}  // namespace

// A pool may unload a texture, and a closed window's renderer frees all of its own, while
// renderables still name them: the renderable then has no texture rather than a dangling one.
TEST(RenderableOperations, TextureDestroyedUnderItsRenderable) {
    Orvek::Sprite sprite;
    auto texture = std::make_unique<vk::Texture>(8, 8);
    texture->contentVersion = 5;
    sprite.setTexture(texture.get());
    sprite.prepare();
    const std::uint64_t before = sprite.getContentVersion();
    ASSERT_EQ(sprite.getTexture(), texture.get());
    texture.reset();
    EXPECT_EQ(sprite.getTexture(), nullptr);
    EXPECT_EQ(sprite.getContentVersion(), before - 5) << "the freed texture's version is not read";
    sprite.setFrame(0);
    sprite.prepare();  // reads no texture size
    vk::Texture replacement(4, 4);
    sprite.setTexture(&replacement);
    EXPECT_EQ(sprite.getTexture(), &replacement);
}

// Rebuilding the playing animation keeps its end callback and restarts it at the time given.
TEST(RenderableOperations, UpdatedAnimationKeepsItsEndCallbackAndRestarts) {
    Orvek::Box box(AABB(0, 0, 1, 1), 0.0f, 1, glm::vec4(1.0f));
    const std::vector<PirnUiAnimationFrame> frames{frameAt(0.0), frameAt(1.0)};
    const std::int32_t index = Ops::addAnimation(box, Ops::animationFromFrames(frames.data(), frames.size()));
    ASSERT_EQ(index, 0);
    std::vector<double> ends;
    ASSERT_TRUE(Ops::setAnimationEnd(box, 0, [&ends](const double& t) { ends.push_back(t); }));
    EXPECT_FALSE(Ops::setAnimationEnd(box, 1, {})) << "no animation 1";
    ASSERT_TRUE(Ops::startAnimation(box, 0, 10.0));
    box.animate(11.5);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(Ops::replaceAnimation(box, 0, Ops::animationFromFrames(frames.data(), frames.size()), 20.0));
    box.animate(20.5);
    EXPECT_EQ(ends.size(), 1u) << "restarted at 20, not yet at its end";
    box.animate(21.5);
    EXPECT_EQ(ends.size(), 2u) << "the callback stayed with the rebuilt animation";
    EXPECT_FALSE(Ops::replaceAnimation(box, 3, Ops::animationFromFrames(frames.data(), frames.size()), 0.0));
    EXPECT_FALSE(Ops::startAnimation(box, -1, 0.0)) << "stopping is stopAnimation's";
    ASSERT_TRUE(Ops::setAnimationEnd(box, 0, {}));
    Ops::startAnimation(box, 0, 30.0);
    box.animate(32.0);
    EXPECT_EQ(ends.size(), 2u) << "a cleared callback is not called";
}

// Records become key frames: a later record at the same time wins, a looping record makes
// the whole animation loop, and a NaN point is (0, 0).
TEST(RenderableOperations, AnimationFromRecords) {
    std::vector<PirnUiAnimationFrame> frames{frameAt(0.0), frameAt(1.0), frameAt(1.0)};
    frames[2].position = {7.0f, 0.0f};
    frames[1].looping = 1;
    frames[0].hasScale = 1;
    frames[0].scale = {std::nanf(""), 2.0f};
    const Orvek::Animation animation = Ops::animationFromFrames(frames.data(), frames.size());
    EXPECT_EQ(animation.definition.size(), 2u);
    EXPECT_FLOAT_EQ(animation.definition.at(1.0).position.x, 7.0f);
    EXPECT_TRUE(animation.loop);
    EXPECT_FLOAT_EQ(animation.definition.at(0.0).scale.x, 0.0f);
    EXPECT_FLOAT_EQ(animation.definition.at(0.0).scale.y, 0.0f);
    EXPECT_TRUE(Ops::animationFromFrames(nullptr, 3).definition.empty());
}

// Kinds a property does not fit answer with the neutral result and change nothing.
TEST(RenderableOperations, PropertiesOfKindsTheyDoNotFit) {
    Orvek::Box box(AABB(0, 0, 1, 1), 0.0f, 1, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_FALSE(Ops::setSpriteFrame(box, 1));
    EXPECT_FALSE(Ops::setText(box, "x"));
    EXPECT_FALSE(Ops::setTile(box, Point(0, 0), 3));
    EXPECT_EQ(Ops::tileAt(box, Point(0, 0)), 0);
    EXPECT_EQ(Ops::mapData(box), nullptr);
    EXPECT_FALSE(Ops::setMaterialParams(box, glm::vec4(1.0f)));
    EXPECT_EQ(Ops::setMeshGeometry(box, {vkr::Vertex{}}, {}), Ops::Refused);
    EXPECT_EQ(Ops::setPolylinePoints(box, {}), Ops::Refused);
    Ops::setColourOf(box, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(Ops::colourOf(box), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    Orvek::TileMap map;
    EXPECT_EQ(Ops::colourOf(map), glm::vec4(1.0f));
    Orvek::Renderable mesh(Orvek::Renderable::Type::Mesh);
    EXPECT_EQ(Ops::colourOf(mesh), glm::vec4(1.0f)) << "a mesh without vertices";
    EXPECT_EQ(Ops::setMeshGeometry(mesh, {vkr::Vertex{}, vkr::Vertex{}}, {}), Ops::Set);
    mesh.prepare();
    Ops::setColourOf(mesh, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    for (const vkr::Vertex& v : mesh.getModel().vertices) EXPECT_EQ(v.colour, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
}
