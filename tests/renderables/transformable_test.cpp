#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <glm/glm.hpp>

#include "renderables/Model.hpp"
#include "renderables/Transformable.hpp"

namespace {

constexpr double HalfPi = 1.5707963267948966;

glm::vec2 map(const vk::Transformable& t, float x, float y) {
    const glm::vec4 p = t.getTransform() * glm::vec4(x, y, 0.0f, 1.0f);
    return {p.x, p.y};
}

TEST(Transformable, FreshTransformIsIdentityWithNegatedZ) {
    const vk::Transformable t;
    const glm::mat4& m = t.getTransform();
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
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
    const glm::mat4 product = t.getInverseTransform() * t.getTransform();
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-5f);
    }
    EXPECT_FALSE(t.isTransformDirty());
    EXPECT_FALSE(t.isInverseDirty());

    t.move(1.0f, 1.0f);
    EXPECT_TRUE(t.isTransformDirty() && t.isInverseDirty()) << "a move marks both caches";
    t.getTransform();
    EXPECT_TRUE(t.isInverseDirty()) << "reading the matrix leaves the inverse dirty";
    const glm::vec4 back = t.getInverseTransform() * (t.getTransform() * glm::vec4(7.0f, 9.0f, 0.0f, 1.0f));
    EXPECT_NEAR(back.x, 7.0f, 1e-4f);
    EXPECT_NEAR(back.y, 9.0f, 1e-4f);

    t.setPosition(t.getPosition());
    EXPECT_TRUE(t.isTransformDirty() && t.isInverseDirty()) << "the same value again still marks both";
}

TEST(Transformable, RotateAddsTheFloatRoundedDeltaAndZeroScaleIsSingular) {
    vk::Transformable t;
    t.setRotation(Angle(1.0));
    const double delta = 0.1234567890123;
    t.rotate(Angle(delta));
    EXPECT_EQ(t.getRotation().radians, 1.0 + static_cast<double>(static_cast<float>(delta)));
    EXPECT_EQ(t.getRotation().valid, 1);

    t.setScale(0.0f, 1.0f);
    const glm::mat4& inverse = t.getInverseTransform();
    EXPECT_FALSE(std::isfinite(inverse[0][0])) << "the unchecked inverse of a singular matrix";
}

TEST(VertexLayout, ThirtySixBytesAtTheShaderOffsets) {
    EXPECT_EQ(sizeof(vkr::Vertex), 36u);
    EXPECT_EQ(offsetof(vkr::Vertex, position), 0u);
    EXPECT_EQ(offsetof(vkr::Vertex, colour), 12u);
    EXPECT_EQ(offsetof(vkr::Vertex, texCoord), 28u);
    const vkr::Model fresh;
    EXPECT_TRUE(fresh.vertices.empty() && fresh.indices.empty());
    EXPECT_TRUE(fresh.cacheInvalid && fresh.indexCacheInvalid && fresh.cacheDestroy);
}

}  // namespace
