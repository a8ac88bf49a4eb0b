/*
 * Pins down the 2D transform: its matrix, its lazily built inverse, and the revision counter that
 * tells others when the matrix has changed. Setters raise a dirty flag for each of the two caches,
 * and each getter rebuilds its own matrix and clears its own flag. The revision is separate from
 * the flags: it moves only when an input really differs. The last test fixes the byte layout of a
 * vertex and the starting state of a model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <glm/glm.hpp>

#include "renderer/Model.hpp"
#include "renderables/Transformable.hpp"

namespace {

constexpr double HalfPi = 1.5707963267948966;

// w is 1 so that the translation takes part; z is dropped.
glm::vec2 map(const vk::Transformable& t, float x, float y) {
    const glm::vec4 p = t.getTransform() * glm::vec4(x, y, 0.0f, 1.0f);
    return {p.x, p.y};
}

TEST(Transformable, FreshTransformIsIdentityWithNegatedZ) {
    const vk::Transformable t;
    const glm::mat4& m = t.getTransform();
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // glm indexes columns first, so the -1 is the z scale on the diagonal.
            const float expected = c != r ? 0.0f : (c == 2 ? -1.0f : 1.0f);
            EXPECT_EQ(m[c][r], expected) << "column " << c << " row " << r;
        }
    }
}

TEST(Transformable, MapsLocalPointsAboutTheOrigin) {
    struct Case {
        const char* what;
        Point origin, position, scale;
        double rotation;
        Point local;
        Point expected;
    };
    // The expected point is position + origin + scale * rotated(local - origin). In the last row
    // (2, 1) - (1, 1) = (1, 0), doubled to (2, 0), plus (1, 1) and (5, -3) gives (8, -2). In the
    // third, scaling before the turn would give (0, 2) instead of (0, 1).
    const Case cases[] = {
        {"the pivot stays put", {10, 0}, {0, 0}, {1, 1}, HalfPi, {10, 0}, {10, 0}},
        {"a quarter turn about the pivot", {10, 0}, {0, 0}, {1, 1}, HalfPi, {0, 0}, {10, -10}},
        {"scale acts along the parent's axes after rotating", {0, 0}, {0, 0}, {2, 1}, HalfPi, {1, 0}, {0, 1}},
        {"position is added last", {1, 1}, {5, -3}, {2, 2}, 0.0, {2, 1}, {8, -2}},
    };
    for (const Case& c : cases) {
        vk::Transformable t;
        t.setOrigin(c.origin);
        t.setPosition(c.position);
        t.setScale(c.scale);
        t.setRotation(Angle(c.rotation));
        const glm::vec2 p = map(t, c.local.x, c.local.y);
        EXPECT_NEAR(p.x, c.expected.x, 1e-5f) << c.what;
        EXPECT_NEAR(p.y, c.expected.y, 1e-5f) << c.what;
    }
}

TEST(Transformable, InverseRoundTripsAndFollowsEverySetter) {
    vk::Transformable t;
    t.setOrigin(3.0f, -2.0f);
    t.setPosition(40.0f, 12.5f);
    t.setRotation(Angle(0.7));
    t.setScale(1.5f, -0.5f);
    // Both getters run here, which is what clears the two flags checked below.
    const glm::mat4 product = t.getInverseTransform() * t.getTransform();
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-5f);
    }
    EXPECT_FALSE(t.isTransformDirty());
    EXPECT_FALSE(t.isInverseDirty());

    t.move(1.0f, 1.0f);
    EXPECT_TRUE(t.isTransformDirty() && t.isInverseDirty()) << "a move marks both caches";
    // Called only for its effect: it rebuilds the matrix and must not claim that the inverse is up
    // to date.
    t.getTransform();
    EXPECT_TRUE(t.isInverseDirty()) << "reading the matrix leaves the inverse dirty";
    const glm::vec4 back = t.getInverseTransform() * (t.getTransform() * glm::vec4(7.0f, 9.0f, 0.0f, 1.0f));
    EXPECT_NEAR(back.x, 7.0f, 1e-4f);
    EXPECT_NEAR(back.y, 9.0f, 1e-4f);

    t.setPosition(t.getPosition());
    EXPECT_TRUE(t.isTransformDirty() && t.isInverseDirty()) << "the same value again still marks both";
}

TEST(Transformable, TheRevisionMovesOnlyWhenAnInputOfTheMatrixChanges) {
    vk::Transformable t;
    t.setPosition(4.0f, 5.0f);
    t.setRotation(Angle(0.5));
    t.setScale(2.0f, 3.0f);
    t.setOrigin(1.0f, 1.0f);
    std::uint64_t last = t.getRevision();
    t.setPosition(4.0f, 5.0f);
    t.setRotation(Angle(0.5));
    t.setScale(2.0f, 3.0f);
    t.setOrigin(1.0f, 1.0f);
    EXPECT_EQ(t.getRevision(), last) << "the values already held";
    EXPECT_TRUE(t.isTransformDirty()) << "yet the flags are raised as always";

    // The changes pile up on one object, so each row is compared with the revision the previous
    // row left.
    const struct {
        std::function<void(vk::Transformable&)> change;
        const char* what;
    } changes[] = {
        {[](vk::Transformable& x) { x.setPosition(4.0f, 5.5f); }, "position y"},
        {[](vk::Transformable& x) { x.setRotation(Angle(0.5000001)); }, "rotation by less than a float step"},
        {[](vk::Transformable& x) { x.setScale(-2.0f, 3.0f); }, "scale x"},
        {[](vk::Transformable& x) { x.setOrigin(1.0f, 0.0f); }, "origin y"},
        {[](vk::Transformable& x) { x.rotate(Angle(1.0)); }, "rotate"},
        {[](vk::Transformable& x) { x.scale(2.0f, 1.0f); }, "scale by"},
    };
    for (const auto& c : changes) {
        c.change(t);
        EXPECT_GT(t.getRevision(), last) << c.what;
        last = t.getRevision();
    }

    t.setPosition(4.0f, 0.0f);
    last = t.getRevision();
    // Since 0.0f == -0.0f, a comparison by value would miss this change.
    t.setPosition(4.0f, -0.0f);
    EXPECT_GT(t.getRevision(), last) << "-0 after +0 counts, as the bits differ";

    vk::Transformable other;
    other.setPosition(9.0f, 9.0f);
    // The new revision must pass both old ones. Copying the source's number would let a cache that
    // had already seen that number keep stale data.
    const std::uint64_t before = std::max(t.getRevision(), other.getRevision());
    t = other;
    EXPECT_GT(t.getRevision(), before) << "an assignment is a change to whoever kept either";
    EXPECT_EQ(t.getTransform(), other.getTransform());
}

TEST(Transformable, RotateAddsTheFloatRoundedDeltaAndZeroScaleIsSingular) {
    vk::Transformable t;
    t.setRotation(Angle(1.0));
    const double delta = 0.1234567890123;
    t.rotate(Angle(delta));
    // Only the delta is rounded to float; the sum is kept in double.
    EXPECT_EQ(t.getRotation().radians, 1.0 + static_cast<double>(static_cast<float>(delta)));
    EXPECT_EQ(t.getRotation().valid, 1);

    // A zero scale makes the determinant 0, and the inverse divides by it without an error, so
    // callers must check for themselves.
    t.setScale(0.0f, 1.0f);
    const glm::mat4& inverse = t.getInverseTransform();
    EXPECT_FALSE(std::isfinite(inverse[0][0])) << "the unchecked inverse of a singular matrix";
}

// Position takes 12 bytes, colour 16 and texCoord 8. Reordering or padding the fields would shift
// what the shader reads.
TEST(VertexLayout, ThirtySixBytesAtTheShaderOffsets) {
    EXPECT_EQ(sizeof(vkr::Vertex), 36u);
    EXPECT_EQ(offsetof(vkr::Vertex, position), 0u);
    EXPECT_EQ(offsetof(vkr::Vertex, colour), 12u);
    EXPECT_EQ(offsetof(vkr::Vertex, texCoord), 28u);
    // A new model starts with its caches marked stale, so nothing can mistake it for one already
    // uploaded.
    const vkr::Model fresh;
    EXPECT_TRUE(fresh.vertices.empty() && fresh.indices.empty());
    EXPECT_TRUE(fresh.cacheInvalid && fresh.indexCacheInvalid && fresh.cacheDestroy);
}

}  // namespace
