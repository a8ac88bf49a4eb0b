#pragma once
// Completes a renderable built from a description on the process thread: loads the
// textures, normal map, material textures, lighting shaders, custom shader pair and font it
// names through one renderer, stores them on the renderable, clears the pending names and
// prepares it once. Which window's renderer serves a renderable is the compositor's
// (compositor/WindowResources.hpp) and a board's (boards/BoardRenderableResources.hpp).
//
// Textures and pipelines belong to one renderer and are not valid in another. Names are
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
#include <string>
#include <vector>

#include "renderables/Renderable.hpp"

namespace vk {
class TexturePool;
}

namespace Orvek {

class Assets;
class VulkanRenderer;

inline constexpr const char* LightingVertexShader = "/rom/shaders/lighting.vert.spv";
// The pools' own text for a file they cannot read, used for names outside the tree too.
inline constexpr const char* TextureNotFound = "TexturePool: asset not found: ";

void resolveRenderableResources(Renderable& renderable, VulkanRenderer& renderer, const Assets& assets);
// Whether `path` names a file of the mounted tree (or of an in-memory resolver); reads
// nothing of it.
bool inMountedTree(const Assets& assets, const std::string& path);
// A texture asked for by a script after a renderable exists, through a pool the caller
// found; `path` is already under the script root and must be in the mounted tree. Null
// when it cannot be had: `reason` then names the file, and the failure is reported as above.
vk::Texture* loadTreeTexture(vk::TexturePool& pool, const Assets& assets, const std::string& path, std::string& reason);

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

// To the innermost ResourceFailureCapture of the thread, else the log as a warning.
void reportResourceFailure(const char* prefix, const std::string& path, const char* reason);

}  // namespace Orvek
