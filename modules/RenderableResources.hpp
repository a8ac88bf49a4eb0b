#pragma once
// Completes a renderable built from a description (RenderableDescription.hpp) on the
// process thread: loads the textures, normal map, material textures, lighting shaders,
// custom shader pair and font it names through one window's renderer, stores them on the
// renderable, clears the pending names and prepares it once.
//
// The resources come from the renderer of the window the renderable will be drawn in:
// textures and pipelines belong to one renderer and are not valid in another. Names are
// looked up in the mounted tree only (fonts also through fontconfig); a name that leads
// outside it is treated as missing, so a script cannot make the engine open a host file.
//
// Everything is loaded before anything is stored: when a lighting shader cannot be loaded
// the exception leaves with the renderable exactly as it was, pending names included.
// Texture loads that fail are logged as warnings ("[renderable] Failed to load <path>:
// <reason>", "[material] ..." for material textures) and leave that slot as it was; a
// custom shader that fails is dropped silently; a font that is not found leaves the text's
// font.
//
// Threads: process thread only; the renderable is not yet shared with any other thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "renderables/Renderable.hpp"

namespace Velmoradin {
class BoardHost;
class Compositor;
}  // namespace Velmoradin

namespace vk {
class TexturePool;
}

namespace vkr {
class Font;
}

namespace Orvek {
class Assets;
class VulkanRenderer;
class WindowProvider;
}  // namespace Orvek

namespace Velmoradin::Scripting {

inline constexpr const char* LightingVertexShader = "/rom/shaders/lighting.vert.spv";

// Resolves against the renderer of window `windowId`. Without that window, or while it has
// no renderer, nothing changes and the names stay pending.
void resolveRenderableResources(Orvek::Renderable& renderable, Orvek::WindowProvider& windows,
                                std::uint32_t windowId);
void resolveRenderableResources(Orvek::Renderable& renderable, Orvek::VulkanRenderer& renderer,
                                const Orvek::Assets& assets);
// Whether `path` names a file of the mounted tree (or of an in-memory resolver); reads
// nothing of it.
bool inMountedTree(const Orvek::Assets& assets, const std::string& path);
// Single resources asked for by scripts after a renderable exists, through the renderer
// of window `windowId`; all refuse names outside the mounted tree. Empty (nothing
// changed) when the window, its renderer or the resource is missing.
// A texture that cannot be had leaves `reason`, which names the file, and is logged as above.
vk::Texture* loadWindowTexture(Orvek::WindowProvider& windows, std::uint32_t windowId, const std::string& path,
                               std::string& reason);
// The same through a pool the caller found; `path` is already under the script root.
vk::Texture* loadTreeTexture(vk::TexturePool& pool, const Orvek::Assets& assets, const std::string& path,
                             std::string& reason);
std::optional<vk::ShaderHandle> loadWindowShader(Orvek::WindowProvider& windows, std::uint32_t windowId,
                                                 const std::string& vertex, const std::string& fragment, int blend);
std::shared_ptr<vkr::Font> loadWindowFont(Orvek::WindowProvider& windows, std::uint32_t windowId,
                                          const std::string& name);

// While one lives on the calling thread, texture loads that fail are added to `into` as
// "<label>[renderable] Failed to load <path>: <reason>" instead of going to the log, for a
// caller that reports them itself (a spawn names the entity they were for).
class ResourceFailureCapture {
public:
    ResourceFailureCapture(std::vector<std::string>& into, std::string label);
    ~ResourceFailureCapture();
    ResourceFailureCapture(const ResourceFailureCapture&) = delete;
    ResourceFailureCapture& operator=(const ResourceFailureCapture&) = delete;

private:
    friend void reportResourceFailure(const char* prefix, const std::string& path, const char* reason);
    std::vector<std::string>& into;
    const std::string label;
    ResourceFailureCapture* outer;
};

// For a renderable that board `boardId` draws: the board's window, or the first open one
// while the board is not attached to a window. Nothing without a window.
void resolveBoardRenderableResources(Orvek::Renderable& renderable, Velmoradin::Compositor& compositor,
                                     Velmoradin::BoardHost& host, std::uint32_t boardId);

}  // namespace Velmoradin::Scripting
