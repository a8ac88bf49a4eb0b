#pragma once
// The files of the mounted tree that replace the built-in shaders of a renderer's 2-D
// pipelines (/rom/shaders/vertex.spv, fragment.spv and mask_fragment.spv), read once for the
// renderer's life, so that a new generation of pipelines (a new sample count, a lost device)
// reads nothing.
//
// A file within InlineShaderFileBytes is read and checked when its module is first asked for; a
// larger one is read and checked on a reading thread of its own, as the shader pool reads one,
// and the built-in module stands in until `collect` takes it; the renderer then builds its
// pipelines again. A replacement must pass the SPIR-V check for its stage and fit the scene
// interface together with the built-in module of the other stage (a replacement keeps the
// built-in one's interface); a refused file is logged once and the built-in one is used.
//
// Threads: process thread only (the renderer's); the reading thread touches only its queue.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/ImageDecodeQueue.hpp"
#include "renderer/ShaderInterface.hpp"

namespace Orvek {

class Assets;

// Empty when `bytes` may replace the built-in module of `stage` in the scene pipelines;
// otherwise what is wrong with it.
std::string builtInReplacementFault(const std::vector<std::uint8_t>& bytes, ShaderStage stage);

class BuiltInShaderFiles {
public:
    enum Shader : std::size_t { Vertex, Fragment, MaskFragment, Count };

    explicit BuiltInShaderFiles(const Assets* assets) : assets(assets) {}

    // A module of `shader`: the replacement's once it is read and fit, the built-in one else.
    // VK_NULL_HANDLE when the driver makes none.
    VkShaderModule createModule(VkDevice device, Shader shader);
    // Whether the tree holds a replacement for the default pair, fit or not, read or not.
    bool replacesDefaultPair();
    // Takes the reads that have ended; true when a replacement came with them, so that the
    // pipelines built meanwhile with the built-in module are to be built again.
    bool collect();
    // Reads still under way.
    std::size_t pendingCount() const;

private:
    struct File {
        bool present = false;  // the tree holds a file by that name
        std::vector<std::uint8_t> bytes;  // a fit replacement, once read
        std::uint64_t job = 0;  // the read under way
    };
    void readOnce();

    const Assets* assets;
    bool read = false;
    std::array<File, Count> files;
    std::unique_ptr<ImageDecodeQueue> reader;  // made with the first large file
};

}  // namespace Orvek
