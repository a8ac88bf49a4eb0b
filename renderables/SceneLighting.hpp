#pragma once
// The lighting a lit renderable is drawn with: `vkr::SceneLighting`, one window's ambient and
// directional light and its cap on point lights (kept per window by the compositor), and
// `vkr::PointLightSubmission`, one point light of a frame (gathered from the point-light
// renderables of the boards drawn into the window).
//
// Threads: plain records, copied by value; written and read on the process thread.
#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace vkr {

struct SceneLighting {
    // The most point lights that may light one renderable.
    static constexpr std::int32_t MaxPointLightsLimit = 16;

    glm::vec4 ambientColour{1.0f};
    float ambientIntensity = 1.0f;
    bool directionalEnabled = false;
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
    glm::vec4 directionalColour{1.0f};
    float directionalIntensity = 0.0f;
    std::int32_t maxPointLights = MaxPointLightsLimit;
};

struct PointLightSubmission {
    glm::vec2 position{0.0f};  // world space
    glm::vec4 colour{1.0f};
    float radius = 0.0f;
    float height = 0.0f;
    // Already multiplied by the light's effective opacity and its colour's alpha.
    float intensity = 0.0f;
};

}  // namespace vkr
