#pragma once
// Helpers shared by the renderable tests: vertex and point comparisons with a message.
#include <gtest/gtest.h>

#include <string>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "renderer/Model.hpp"

namespace RenderablesTest {

inline void expectXY(const vkr::Vertex& v, float x, float y, const std::string& what = "", float tolerance = 1e-4f) {
    EXPECT_NEAR(v.position.x, x, tolerance) << "vertex x " << what;
    EXPECT_NEAR(v.position.y, y, tolerance) << "vertex y " << what;
}

inline void expectUV(const vkr::Vertex& v, float u, float t, const std::string& what = "", float tolerance = 1e-5f) {
    EXPECT_NEAR(v.texCoord.x, u, tolerance) << "texture u " << what;
    EXPECT_NEAR(v.texCoord.y, t, tolerance) << "texture v " << what;
}

inline void expectVec2(const glm::vec2& v, float x, float y, const std::string& what = "", float tolerance = 1e-4f) {
    EXPECT_NEAR(v.x, x, tolerance) << "x " << what;
    EXPECT_NEAR(v.y, y, tolerance) << "y " << what;
}

inline void expectColour(const glm::vec4& c, const glm::vec4& expected, const std::string& what = "",
                         float tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], expected[i], tolerance) << "colour component " << i << " " << what;
}

// Clears the upload flags as the renderer does once it has uploaded a model.
inline void markUploaded(vkr::Model& model) {
    model.cacheInvalid = false;
    model.indexCacheInvalid = false;
    model.cacheDestroy = false;
}

}  // namespace RenderablesTest
