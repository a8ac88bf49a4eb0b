// The exported renderable functions in-process: handles in the calling thread's scope,
// kind checks, the results of each family and the misuse a plug-in can commit.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "native/RenderableExports.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderables/TileMap.hpp"
#include "support/CapturedLog.hpp"
#include "support/StartedScope.hpp"

using namespace Orvek;

namespace {

// Registers renderables in a scope of its own and clears it afterwards.
class RenderableExports : public ::testing::Test {
protected:
    // Handles are looked up in the scope of the calling thread, so each test starts by making its
    // own scope current.
    void SetUp() override { setRenderableThreadScope(&scope); }
    // The renderables are cleared first, while the thread still has the scope to clear them from.
    // Then the thread lets go of the scope, which is a member and dies with the fixture.
    void TearDown() override {
        orvek_renderable_clear_all();
        orvek_renderable_clear_thread_scope();
    }
    // Returns the handle for a renderable. A test that wants to look at the object behind the
    // handle keeps a shared_ptr of its own and passes a copy.
    std::uint32_t add(std::shared_ptr<Renderable> renderable) { return orvek_renderable_register(&renderable); }

    TestSupport::StartedScope scope;
};

// A key frame that sets the position alone, at (x, 0); the other fields stay zero and unflagged.
PirnUiAnimationFrame keyAt(double time, float x) {
    PirnUiAnimationFrame f{};
    f.time = time;
    f.hasPosition = 1;
    f.position = {x, 0};
    return f;
}

std::vector<PirnUiVertex> vertices(std::size_t count) { return std::vector<PirnUiVertex>(count, PirnUiVertex{}); }

}  // namespace

TEST_F(RenderableExports, UnknownStaleAndForeignHandlesAndWrongKindsAreRefused) {
    const std::uint32_t box = add(std::make_shared<Renderable>(Renderable::Type::Box));
    const std::uint32_t text = add(std::make_shared<Text>());
    PirnUiPoint out{};

    // The same call with a good handle succeeds first, so the zeros that follow come from the
    // handle or the kind and not from the argument.
    EXPECT_EQ(orvek_renderable_set_layer(box, 3), 1);
    EXPECT_EQ(orvek_renderable_set_layer(0, 3), 0) << "handle 0 names nothing";
    EXPECT_EQ(orvek_renderable_set_layer(box + 1000, 3), 0) << "an unknown handle";
    EXPECT_EQ(orvek_renderable_set_text_string(box, "x"), 0) << "not a text";
    EXPECT_EQ(orvek_renderable_tile_set(text, {0, 0}, 1), 0) << "not a tile map";
    EXPECT_EQ(orvek_renderable_start_particles(text), 0) << "not an emitter";
    // The polyline and mesh geometry calls report refusal as -1, where the other families return
    // 0.
    EXPECT_EQ(orvek_renderable_set_polyline_points(text, nullptr, 0), -1) << "not a polyline";

    // The second thread uses the very same handle number under a scope in which nothing was
    // registered. It is joined before `other` goes out of scope.
    TestSupport::StartedScope other;
    std::thread([&] {
        setRenderableThreadScope(&other);
        EXPECT_EQ(orvek_renderable_get_offset(box, &out), 0) << "a handle of another board's scope";
    }).join();

    orvek_renderable_unregister(box);
    EXPECT_EQ(orvek_renderable_set_layer(box, 3), 0) << "a stale handle after unregistering";
    EXPECT_EQ(orvek_renderable_get_offset(box, &out), 0);
}

TEST_F(RenderableExports, TransformsBoundsAndShaderParameters) {
    auto sprite = std::make_shared<Sprite>();
    const std::uint32_t h = add(sprite);
    // Only x is NaN, yet the 4 in y is dropped as well.
    EXPECT_EQ(orvek_renderable_set_offset(h, {std::nanf(""), 4}), 1);
    // Starts at (9, 9), so the zeros checked below must have been written by the call.
    PirnUiPoint offset{9, 9};
    EXPECT_EQ(orvek_renderable_get_offset(h, &offset), 1);
    EXPECT_EQ(offset.x, 0.0f) << "a NaN component makes the point (0, 0)";
    EXPECT_EQ(offset.y, 0.0f);
    EXPECT_EQ(orvek_renderable_get_offset(h, nullptr), 0);
    EXPECT_EQ(orvek_renderable_set_scale(h, {2, 3}), 1);
    PirnUiPoint scale{};
    EXPECT_EQ(orvek_renderable_get_scale(h, &scale), 1);
    EXPECT_EQ(scale.y, 3.0f);

    // Compared as greater and not as an exact step: the change must raise the version, by whatever
    // amount.
    const std::uint64_t before = sprite->baseVersion();
    EXPECT_EQ(orvek_renderable_set_shader_params(h, {1, 2, 3, 4}, {5, 6, 7, 8}), 1);
    EXPECT_TRUE(sprite->hasShaderParams);
    EXPECT_EQ(sprite->shaderParams[1].w, 8.0f);
    EXPECT_GT(sprite->baseVersion(), before);
    EXPECT_EQ(orvek_renderable_clear_shader_params(h), 1);
    EXPECT_FALSE(sprite->hasShaderParams);

    // The frame has its corner at (0, 0) and a size of 20 x 10, which puts the maximum of its box
    // at (20, 10).
    PirnUiSpriteFrame frame{};
    frame.size = {20, 10};
    EXPECT_EQ(orvek_renderable_add_sprite_frame(h, frame), 1);
    ASSERT_EQ(sprite->frames.size(), 1u);
    EXPECT_EQ(sprite->frames[0].aabb.max, Point(20, 10));
}

TEST_F(RenderableExports, AnimationsAreBuiltReplacedAndEndThroughTheirCallback) {
    auto renderable = std::make_shared<Renderable>(Renderable::Type::Box);
    const std::uint32_t h = add(renderable);
    const PirnUiAnimationFrame frames[] = {keyAt(0.0, 0), keyAt(1.0, 10)};
    int index = -1;
    // A count of 0 is accepted here and takes index 0, so the first real animation gets index 1.
    // Updating an animation with no frames is refused further down.
    EXPECT_EQ(orvek_renderable_create_animation(h, frames, 0, &index), 1) << "an empty animation";
    EXPECT_EQ(index, 0);
    EXPECT_EQ(orvek_renderable_create_animation(h, frames, 2, &index), 1);
    EXPECT_EQ(index, 1);
    // A null array with a count of 2 is refused and uses up no index, which the missing animation
    // 2 below confirms.
    EXPECT_EQ(orvek_renderable_create_animation(h, nullptr, 2, &index), 0);
    EXPECT_EQ(orvek_renderable_start_animation(h, 99, 0.0), 1) << "the start fails inside the renderable";

    struct Ends {
        int calls = 0;
        double time = 0;
    } ends;
    // Captures nothing, so it converts to the plain function pointer the export takes; the counter
    // travels through `data`.
    const auto onEnd = [](double time, void* data) {
        auto* e = static_cast<Ends*>(data);
        ++e->calls;
        e->time = time;
    };
    EXPECT_EQ(orvek_renderable_set_on_animation_end(h, 2, onEnd, &ends), 0) << "no animation 2";
    EXPECT_EQ(orvek_renderable_set_on_animation_end(h, 1, onEnd, &ends), 1);
    EXPECT_EQ(orvek_renderable_start_animation(h, 1, 0.0), 1);
    EXPECT_EQ(renderable->getCurrentAnimation(), 1);

    // Replacing the playing animation restarts it at the time given and keeps its callback.
    const PirnUiAnimationFrame longer[] = {keyAt(0.0, 0), keyAt(2.0, 20)};
    // The new animation lasts 2 and starts at 0.5, so it ends at 2.5: nothing may be reported at
    // 1.5, where the old length of 1 would already have ended, and one end must be reported at
    // 2.6.
    EXPECT_EQ(orvek_renderable_update_animation(h, 1, longer, 2, 0.5), 1);
    EXPECT_EQ(orvek_renderable_update_animation(h, 5, longer, 2, 0.5), 0);
    EXPECT_EQ(orvek_renderable_update_animation(h, 1, longer, 0, 0.5), 0);
    EXPECT_DOUBLE_EQ(renderable->animations[1].startTime, 0.5);
    renderable->animate(1.5);
    EXPECT_EQ(ends.calls, 0);
    renderable->animate(2.6);
    EXPECT_EQ(ends.calls, 1);

    // A null callback is accepted and removes the one set before, so `ends` is no longer reached
    // from the animation.
    EXPECT_EQ(orvek_renderable_set_on_animation_end(h, 1, nullptr, nullptr), 1);
    EXPECT_EQ(orvek_renderable_stop_animation(h, 3.0), 1);
    EXPECT_EQ(renderable->getCurrentAnimation(), -1);
}

TEST_F(RenderableExports, MeshGeometryIsCheckedBeforeItIsInstalled) {
    auto mesh = std::make_shared<Renderable>(Renderable::Type::Mesh);
    const std::uint32_t h = add(mesh);
    const std::uint32_t box = add(std::make_shared<Renderable>(Renderable::Type::Box));
    const auto three = vertices(3);
    const std::uint16_t triangle[] = {0, 1, 2};
    const std::uint16_t pastEnd[] = {0, 1, 3};
    // One vertex more than the 65536 that indices 0 to 65535 can name.
    const auto tooMany = vertices(65537);

    EXPECT_EQ(orvek_renderable_set_mesh_geometry(h, three.data(), 3, nullptr, 0), 1);
    EXPECT_EQ(orvek_renderable_set_mesh_geometry(box, three.data(), 3, nullptr, 0), -1) << "not a mesh";
    // The last geometry to be accepted; the calls after it are refused, so its indices are the
    // ones expected at the end.
    EXPECT_EQ(orvek_renderable_set_mesh_geometry(h, three.data(), 3, triangle, 3), 1);
    EXPECT_EQ(orvek_renderable_set_mesh_geometry(h, three.data(), 3, pastEnd, 3), -1) << "an index past the end";
    EXPECT_EQ(orvek_renderable_set_mesh_geometry(h, tooMany.data(), tooMany.size(), triangle, 3), -1)
        << "more vertices than 16-bit indices reach";
    EXPECT_EQ(orvek_renderable_set_mesh_geometry(h, nullptr, 0, nullptr, 0), -1);
    // A count of 2 with no array to read them from, unlike the first call, where null goes with a
    // count of 0.
    EXPECT_EQ(orvek_renderable_set_mesh_geometry(h, three.data(), 3, nullptr, 2), -1);
    // New geometry waits as a pending model, so it has to be flushed before acquireModel can show
    // it.
    mesh->flushPendingModel();
    const auto model = mesh->acquireModel();
    EXPECT_EQ(model->indices, std::vector<std::uint16_t>({0, 1, 2})) << "refused geometry changed nothing";
}

TEST_F(RenderableExports, TileMapDataIsHandedOutAsACopy) {
    auto map = std::make_shared<TileMap>();
    // A 2 x 2 grid, which takes exactly the four tiles given below.
    map->setMapShape({2, 2});
    const std::uint32_t h = add(map);
    const std::uint16_t tiles[] = {1, 2, 3, 4};
    EXPECT_EQ(orvek_renderable_tile_set_map_data(h, tiles, 4), 1);
    // Null is refused with a count of 4 but accepted with 0 further down, where it empties the
    // map.
    EXPECT_EQ(orvek_renderable_tile_set_map_data(h, nullptr, 4), 0);
    const std::uint16_t* data = nullptr;
    std::size_t count = 0;
    EXPECT_EQ(orvek_renderable_tile_get_map_data(h, &data, &count), 1);
    ASSERT_EQ(count, 4u);

    // Replacing the map's data (and dropping the map) leaves the copy readable.
    EXPECT_EQ(orvek_renderable_tile_set_map_data(h, nullptr, 0), 1);
    orvek_renderable_unregister(h);
    // The test's own reference goes too, after the registered one, so `data` can no longer be read
    // through a living map.
    map.reset();
    EXPECT_EQ(data[3], 4);

    auto other = std::make_shared<TileMap>();
    other->setMapShape({3, 1});
    const std::uint32_t o = add(other);
    const std::uint16_t row[] = {7, 8, 9};
    EXPECT_EQ(orvek_renderable_tile_set_map_data(o, row, 3), 1);
    std::uint16_t tile = 0;
    // In a 3 x 1 grid column 2 of row 0 is the third tile, the 9.
    EXPECT_EQ(orvek_renderable_tile_get(o, {2, 0}, &tile), 1);
    EXPECT_EQ(tile, 9);
    // `tile` still holds 9 from the call before, so the 0 shows that the call succeeds and writes
    // an empty tile.
    EXPECT_EQ(orvek_renderable_tile_get(o, {5, 0}, &tile), 1);
    EXPECT_EQ(tile, 0) << "outside the grid";
    EXPECT_EQ(orvek_renderable_tile_get(o, {0, 0}, nullptr), 0);
}

TEST_F(RenderableExports, TextsParticlesAndPolylines) {
    auto text = std::make_shared<Text>();
    const std::uint32_t t = add(text);
    EXPECT_EQ(orvek_renderable_set_text_string(t, nullptr), 0);
    EXPECT_EQ(orvek_renderable_set_text_string(t, "hello"), 1);
    // 7 is no known alignment; the call still succeeds and falls back to Left.
    EXPECT_EQ(orvek_renderable_set_text_justify(t, 7), 1);
    EXPECT_EQ(text->getJustify(), Text::Justify::Left);
    std::uint32_t ids[3] = {};
    // Makes three areas of one character each: 0 to 1, 1 to 2 and 2 to 3.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(orvek_renderable_add_text_colour_area(t, i, i + 1, {1, 0, 0, 1}, &ids[i]), 1);
    }
    std::uint32_t untouched = 77;
    // Start and end are equal, so the area would be empty. It is refused and the id is left alone,
    // which the 77 makes visible.
    EXPECT_EQ(orvek_renderable_add_text_colour_area(t, 3, 3, {1, 0, 0, 1}, &untouched), 0);
    EXPECT_EQ(untouched, 77u);
    std::size_t count = 0;
    // Null with room for 0 asks for the number of areas alone.
    EXPECT_EQ(orvek_renderable_list_text_colour_areas(t, nullptr, 0, &count), 1);
    EXPECT_EQ(count, 3u);
    PirnUiTextColourArea areas[2] = {};
    // Room for two of the three areas: the first two are filled in, in the order they were added,
    // and the second ends at 2.
    EXPECT_EQ(orvek_renderable_list_text_colour_areas(t, areas, 2, &count), 1);
    EXPECT_EQ(areas[1].id, ids[1]);
    EXPECT_EQ(areas[1].end, 2u);
    EXPECT_EQ(orvek_renderable_delete_text_colour_area(t, ids[0]), 1);
    EXPECT_EQ(orvek_renderable_delete_text_colour_area(t, ids[0]), 0);
    PirnUiTextMetrics metrics{};
    EXPECT_EQ(orvek_renderable_measure_text(t, &metrics), 0) << "a text without a font";

    auto emitter = std::make_shared<ParticleEmitter>(ParticleChannel::World);
    const std::uint32_t e = add(emitter);
    EXPECT_EQ(orvek_renderable_set_texture(e, 99, "/rom/spark.png"), 1) << "an emitter needs no window";
    EXPECT_EQ(emitter->getVisualConfig().textureAsset, "/rom/spark.png");
    EXPECT_EQ(orvek_renderable_set_texture(t, 99, "/rom/spark.png"), 0) << "a text takes no texture";
    const PirnUiParticleFrame frames[] = {{0, 0, 8, 8}};
    // 5 is not a known frame mode; the frames are accepted and the mode becomes None.
    EXPECT_EQ(orvek_renderable_set_particle_frames(e, frames, 1, 5, 12), 1);
    EXPECT_EQ(emitter->getVisualConfig().frameMode, ParticleFrameMode::None);
    EXPECT_EQ(orvek_renderable_set_particle_frames(e, nullptr, 1, 0, 0), 0);
    EXPECT_EQ(orvek_renderable_start_particles(e), 1);
    EXPECT_TRUE(emitter->isRunning());
    EXPECT_EQ(orvek_renderable_clear_texture(e), 1);
    EXPECT_EQ(emitter->getVisualConfig().textureAsset, "");

    auto line = std::make_shared<Polyline>(2.0f, glm::vec4(1.0f), Polyline::WidthSpace::World);
    const std::uint32_t l = add(line);
    // Zeroed, so the first point has no width of its own and must come back without one.
    PirnUiPolylinePoint points[2] = {};
    points[0].position = {0, 0};
    points[1].position = {10, 0};
    points[1].hasWidth = 1;
    points[1].width = 5;
    points[1].space = 3;
    EXPECT_EQ(orvek_renderable_set_polyline_points(l, points, 2), 1);
    const auto snapshot = line->snapshot();
    ASSERT_EQ(snapshot.points.size(), 2u);
    EXPECT_FALSE(snapshot.points[0].width.has_value());
    EXPECT_EQ(snapshot.points[1].width, 5.0f);
    EXPECT_EQ(snapshot.points[1].space, 0) << "only 1 means world space";
    EXPECT_EQ(orvek_renderable_set_polyline_points(l, nullptr, 2), -1);
}

// Renderables change on the process thread only: every function refuses another thread,
// in the same scope, and leaves the renderable as it was.
TEST_F(RenderableExports, EveryFunctionRefusesOffTheProcessThread) {
    auto emitter = std::make_shared<ParticleEmitter>(ParticleChannel::World);
    auto text = std::make_shared<Text>();
    const std::uint32_t e = add(emitter);
    const std::uint32_t t = add(text);
    text->setString("before");
    // Created after the setup and before the thread, so it records the messages of the refused
    // calls.
    TestSupport::CapturedLog log;
    std::thread([&] {
        // The thread gets the fixture's scope, in which both handles are valid; that leaves the
        // thread itself as the reason for each refusal.
        setRenderableThreadScope(&scope);
        EXPECT_EQ(orvek_renderable_set_texture(e, 1, "/rom/a.png"), 0);
        EXPECT_EQ(orvek_renderable_set_text_font(t, 1, "Sans"), 0);
        EXPECT_EQ(orvek_renderable_set_shader_paths(e, 1, "/rom/a.vert", "/rom/a.frag", 0), 0);
        EXPECT_EQ(orvek_renderable_set_layer(e, 2), 0);
        EXPECT_EQ(orvek_renderable_set_offset(t, {4, 5}), 0);
        EXPECT_EQ(orvek_renderable_set_text_string(t, "after"), 0);
    }).join();
    // One message for each of the six calls above, so a call added there has to raise this number.
    EXPECT_EQ(log.errors(), std::vector<std::string>(6, OutsideProcessThread));
    EXPECT_EQ(emitter->layer, 0);
    EXPECT_EQ(text->offset, Point(0, 0));
    EXPECT_EQ(text->getString(), "before");
    // The same handle and value that were refused above now work, so the refusal did no harm to
    // the registration.
    EXPECT_EQ(orvek_renderable_set_layer(e, 2), 1) << "on the process thread";
}
