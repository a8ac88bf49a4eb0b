#pragma once
// Outcome of a renderer operation that the window code must react to: how bad it is, in
// which phase it arose, the Vulkan status behind it and a text for the logs.
//
// Threads: a plain value, made and read on the process thread.
#include <cstdint>
#include <string>
#include <vulkan/vulkan_core.h>

namespace Orvek {

enum class RendererResultKind : std::int32_t { Success = 0, Deferred = 1, RetryableFailure = 2, FatalFailure = 3 };

enum class RendererStage : std::int32_t {
    Device = 0,
    Surface = 1,
    Swapchain = 2,
    Targets = 3,
    Pipelines = 4,
    Frames = 5,
    Submission = 6,
    Presentation = 7,
    Recovery = 8,
    Shutdown = 9,
};

struct RendererResult {
    RendererResultKind kind = RendererResultKind::Success;
    RendererStage stage = RendererStage::Device;
    VkResult result = VK_SUCCESS;
    std::string message;

    bool ok() const { return kind == RendererResultKind::Success; }
    static RendererResult success(RendererStage stage) { return {RendererResultKind::Success, stage, VK_SUCCESS, {}}; }
};

// Static texts; "unknown" for values outside the enumerations.
const char* renderer_result_kind_name(RendererResultKind kind);
const char* renderer_stage_name(RendererStage stage);

}  // namespace Orvek
