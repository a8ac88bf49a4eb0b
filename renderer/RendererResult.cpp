/*
 * Turns result kinds and stages into log texts by using the enumerator's number as the index into
 * a constant table, so the texts must stay in the order of the numbers in the header.
 */
#include "renderer/RendererResult.hpp"

#include <array>

namespace Orvek {

const char* renderer_result_kind_name(RendererResultKind kind) {
    static constexpr std::array<const char*, 4> names{"success", "deferred", "retryable failure", "fatal failure"};
    // A negative number becomes a very large unsigned one here, so the single comparison below
    // catches both ends of the range.
    const auto index = static_cast<std::uint32_t>(kind);
    return index < names.size() ? names[index] : "unknown";
}

const char* renderer_stage_name(RendererStage stage) {
    static constexpr std::array<const char*, 10> names{"device",     "surface",      "swapchain",  "targets",
                                                       "pipelines",  "frames",       "submission", "presentation",
                                                       "recovery",   "shutdown"};
    const auto index = static_cast<std::uint32_t>(stage);
    return index < names.size() ? names[index] : "unknown";
}

}  // namespace Orvek
