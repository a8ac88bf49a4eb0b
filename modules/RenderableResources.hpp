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
// Texture loads that fail are reported on the standard error stream ("[renderable] Failed
// to load <path>: <reason>", "[material] ..." for material textures) and leave that slot
// as it was; a custom shader that fails is dropped silently; a font that is not found
// leaves the text's font.
//
// Threads: process thread only; the renderable is not yet shared with any other thread.
#include <cstdint>
#include <string>

#include "renderables/Renderable.hpp"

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

}  // namespace Velmoradin::Scripting
