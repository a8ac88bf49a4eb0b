/*
 * Checks how a renderable passes geometry from the thread that builds it to the one that draws it.
 * New geometry goes into a back buffer, which then becomes the front that acquireModel returns. A
 * shared pointer still held by a draw keeps its buffer from being overwritten; geometry that
 * arrives meanwhile is parked and installed later by flushPendingModel or prepare. The tests stamp
 * each model with a number to see which one is in front, and also cover the content version and
 * the upload flags.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "renderables/Renderable.hpp"
#include "tests/renderables/RenderablesTestSupport.hpp"

namespace {

using Orvek::Renderable;

// A model of `count` vertices whose x coordinates all hold `stamp`, and one index per vertex.
vkr::Model stamped(float stamp, std::size_t count) {
    // One stamp in all vertices lets a reader detect a model caught halfway through a write: two
    // different x values in one model can only come from mixed geometry.
    vkr::Model model;
    model.vertices.assign(count, vkr::Vertex{glm::vec3(stamp, 0.0f, 0.0f), glm::vec4(1.0f), glm::vec2(0.0f)});
    model.indices.assign(count, 0);
    return model;
}

TEST(RenderableBase, NewRenderableDefaults) {
    const Renderable r(Renderable::Type::Mesh);
    EXPECT_EQ(r.getContentVersion(), 1u);
    EXPECT_EQ(r.layer, 0);
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.opacity, 1.0f);
    EXPECT_EQ(r.getCurrentAnimation(), -1);
    EXPECT_EQ(r.getShader(), nullptr);
    const auto model = r.acquireModel();
    EXPECT_TRUE(model->vertices.empty());
    // The three flags start out set, so the first upload creates the storage and fills both the
    // vertices and the indices.
    EXPECT_TRUE(model->cacheInvalid && model->indexCacheInvalid && model->cacheDestroy);
}

TEST(RenderableBase, ShaderCellIsReusedAndEveryChangeCounts) {
    Renderable r(Renderable::Type::Box);
    r.clearShader();
    EXPECT_EQ(r.getContentVersion(), 2u) << "clearing a shader that was never set still counts";
    r.setShader(vk::ShaderHandle{VK_NULL_HANDLE, 3});
    // The address is kept to show that a later setShader changes the value in place, so a pointer
    // obtained earlier stays good and sees the new handle.
    const vk::ShaderHandle* cell = r.getShader();
    ASSERT_NE(cell, nullptr);
    r.setShader(vk::ShaderHandle{VK_NULL_HANDLE, 5});
    EXPECT_EQ(r.getShader(), cell) << "the second handle lands in the same cell";
    EXPECT_EQ(r.getShader()->blendMode, 5);

    vk::Texture texture(8, 8);
    r.setTexture(&texture);
    const std::uint64_t before = r.getContentVersion();
    // The texture's version is part of the sum the renderable reports, so a rise of 4 there
    // appears as a rise of 4 here.
    texture.contentVersion += 4;
    EXPECT_EQ(r.getContentVersion(), before + 4) << "new pixels show without a call on the renderable";
}

// Two buffers take turns. Once geometry 2 is in front, geometry 1 sits in the back buffer, and the
// pointer in queued is what keeps it from being reused.
TEST(RenderableBase, GeometryIsParkedWhileADrawHoldsTheBackBuffer) {
    Renderable r(Renderable::Type::Mesh);
    r.setModelGeometry(stamped(1.0f, 3));
    std::shared_ptr<vkr::Model> queued = r.acquireModel();  // a draw of geometry 1
    r.setModelGeometry(stamped(2.0f, 3));                         // lands in the other buffer
    const std::shared_ptr<vkr::Model> queued2 = r.acquireModel();  // a draw of geometry 2
    EXPECT_EQ(queued2->vertices[0].position.x, 2.0f);

    r.setModelGeometry(stamped(3.0f, 4));  // the back buffer (geometry 1) is still queued
    // There is room for one parked model, so geometry 4 replaces geometry 3, which is never drawn.
    r.setModelGeometry(stamped(4.0f, 5));  // replaces the parked one
    EXPECT_EQ(r.acquireModel()->vertices[0].position.x, 2.0f) << "nothing installed while both are held";
    EXPECT_EQ(queued->vertices[0].position.x, 1.0f) << "the queued draw's buffer was not overwritten";

    EXPECT_FALSE(r.flushPendingModel()) << "still held";
    // prepare also retries the parked model, and it too has to leave the front alone while the
    // back buffer is held.
    r.prepare();
    EXPECT_EQ(r.acquireModel()->vertices[0].position.x, 2.0f);
    // Letting go of geometry 1 frees the back buffer. queued2 still holds the front, but that does
    // not block the install.
    queued.reset();
    EXPECT_TRUE(r.flushPendingModel());
    const auto front = r.acquireModel();
    EXPECT_EQ(front->vertices.size(), 5u) << "only the newest parked geometry is installed";
    EXPECT_EQ(front->vertices[0].position.x, 4.0f);
    EXPECT_FALSE(r.flushPendingModel()) << "nothing left parked";
}

// A parked model retried while another thread installs newer geometry must not replace
// that geometry afterwards.
TEST(RenderableBase, AParkedModelRetriedLateNeverReplacesNewerGeometry) {
    Renderable r(Renderable::Type::Mesh);
    r.setModelGeometry(stamped(1.0f, 3));
    std::shared_ptr<vkr::Model> queued = r.acquireModel();  // a draw holds what becomes the back buffer
    r.setModelGeometry(stamped(2.0f, 3));
    r.setModelGeometry(stamped(3.0f, 3));  // parked
    // The back buffer is free from here on, but nothing has retried the parked geometry 3 yet.
    // That is the state in which a newer model can overtake it.
    queued.reset();

    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    // The two atomics force the order instead of leaving it to timing: the filler stops inside its
    // callback until the main thread has tried to flush.
    std::thread filler([&] {
        EXPECT_TRUE(r.tryUpdateModel([&](vkr::Model& model) {
            model = stamped(4.0f, 3);
            inside = true;
            while (!release) std::this_thread::yield();
        }));
    });
    while (!inside) std::this_thread::yield();
    EXPECT_FALSE(r.flushPendingModel()) << "the filler holds the back buffer: geometry 3 stays parked";
    release = true;
    filler.join();
    EXPECT_EQ(r.acquireModel()->vertices[0].position.x, 4.0f);

    // The result is left unchecked; what counts is that neither this call nor prepare brings
    // geometry 3 back over geometry 4.
    r.flushPendingModel();
    r.prepare();
    EXPECT_EQ(r.acquireModel()->vertices[0].position.x, 4.0f) << "the older parked geometry was dropped";
    EXPECT_FALSE(r.flushPendingModel()) << "nothing left parked";
}

TEST(RenderableBase, CacheDestroyFollowsTheCounts) {
    Renderable r(Renderable::Type::Mesh);
    r.setModelGeometry(stamped(1.0f, 3));  // buffer 1
    r.setModelGeometry(stamped(1.0f, 3));  // buffer 0
    RenderablesTest::markUploaded(*r.acquireModel());
    r.setModelGeometry(stamped(2.0f, 3));  // buffer 1 again, same counts
    auto front = r.acquireModel();
    EXPECT_FALSE(front->cacheDestroy) << "same vertex and index counts keep the storage";
    EXPECT_TRUE(front->cacheInvalid && front->indexCacheInvalid);
    // The pointer is dropped so that no reader holds a buffer when the next geometry, with 7
    // vertices instead of 3, is handed over.
    front.reset();
    r.setModelGeometry(stamped(2.0f, 7));
    EXPECT_TRUE(r.acquireModel()->cacheDestroy) << "a new count releases the storage";
}

TEST(RenderableBase, MeshBoundsAndVersionFromPrepare) {
    Renderable r(Renderable::Type::Mesh);
    vkr::Model model;
    model.vertices = {{glm::vec3(3, -1, 9), glm::vec4(1), glm::vec2(0)}, {glm::vec3(-2, 5, 0), glm::vec4(1), glm::vec2(0)}};
    r.setModelGeometry(std::move(model));
    // The version is read after the handover, so the rise by one comes from prepare alone, which
    // finds the model still marked for upload.
    const std::uint64_t before = r.getContentVersion();
    r.prepare();
    EXPECT_EQ(r.getContentVersion(), before + 1) << "a model marked for upload counts as a change";
    const AABB box = r.getLocalBoundsAABB();
    EXPECT_EQ(box.min, Point(-2, -1));
    EXPECT_EQ(box.max, Point(3, 5));
    EXPECT_EQ(Renderable(Renderable::Type::Box).getLocalBoundsAABB().max, Point(0, 0)) << "other kinds: empty box";
}

TEST(RenderableBase, OneFillerAtATime) {
    Renderable r(Renderable::Type::Mesh);
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread filler([&] {
        r.tryUpdateModel([&](vkr::Model&) {
            inside = true;
            while (!release) std::this_thread::yield();
        });
    });
    while (!inside) std::this_thread::yield();
    // A call that waited for the filler would hang here, because release is set only after it
    // returns. It must give false without running its callback.
    EXPECT_FALSE(r.tryUpdateModel([](vkr::Model&) { ADD_FAILURE() << "a second filler ran"; }))
        << "returns at once while another thread fills";
    release = true;
    filler.join();
}

// A producer hands over geometry while the drawing thread installs and reads it. Each frame
// records the previous frame's draw (reading its model) and then lets that model go, as a
// renderer does, with no lock between the last read and the release. Every model read must
// be whole (one stamp throughout) and the content version never goes back. Run it under
// ThreadSanitizer too: tests/renderables/run_tsan.sh.
TEST(RenderableBase, RebuildOnOneThreadWhileAnotherDraws) {
    Renderable r(Renderable::Type::Mesh);
    constexpr int Rounds = 2000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        // The vertex count runs through 16 to 20, so sizes differ from one model to the next.
        // Stamps up to 2000 are exact as floats and can be compared with ==.
        for (int i = 1; i <= Rounds; ++i) r.setModelGeometry(stamped(static_cast<float>(i), 16 + i % 5));
        done = true;
    });
    // Only the drawing thread touches these counters, so they need not be atomic.
    int torn = 0;
    int backwards = 0;
    std::uint64_t lastVersion = 0;
    float lastStamp = 0.0f;
    std::shared_ptr<vkr::Model> inFlight;
    auto frame = [&] {
        r.prepare();
        std::shared_ptr<vkr::Model> next = r.acquireModel();
        const std::uint64_t version = r.getContentVersion();
        if (version < lastVersion) ++backwards;
        lastVersion = version;
        // This is the model acquired one frame earlier. The producer has kept going since, so a
        // buffer reused too soon would show up as mixed stamps.
        if (inFlight) {
            for (const vkr::Vertex& v : inFlight->vertices) {
                if (v.position.x != inFlight->vertices.front().position.x) ++torn;
            }
            if (!inFlight->vertices.empty()) lastStamp = inFlight->vertices.front().position.x;
        }
        // The assignment releases the previous model, and with it possibly the buffer that a
        // parked geometry is waiting for.
        inFlight = std::move(next);
    };
    while (!done) frame();
    // The last geometry may still be parked when the loop ends. The first frame then releases the
    // back buffer, the second installs and acquires the geometry, and the third reads it into
    // lastStamp.
    for (int i = 0; i < 3; ++i) frame();
    producer.join();
    EXPECT_EQ(torn, 0) << "a model was read while it was being written";
    EXPECT_EQ(backwards, 0) << "the content version went back";
    EXPECT_EQ(lastStamp, static_cast<float>(Rounds)) << "the newest geometry is what is drawn in the end";
}

}  // namespace
