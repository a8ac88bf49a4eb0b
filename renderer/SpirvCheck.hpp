#pragma once
// Checks a shader file before a Vulkan driver sees it: drivers assume valid SPIR-V and may
// crash on anything else (a cut-off stream, an id bound of four billion). The module must
// pass SPIRV-Tools' validator for Vulkan 1.3, keep its id bound small, and have an entry
// point "main" of the stage it is used for. What a module may use of the pipeline it is
// built into is checked by ShaderInterface.
//
// Threads: pure; callable on any thread.
#include <cstdint>
#include <string>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/ShaderInterface.hpp"

namespace Orvek {

class Assets;

// The largest id bound accepted; real 2-D shaders use a few thousand ids.
inline constexpr std::uint32_t MaxSpirvIdBound = 1u << 18;
// No shader file larger than this is read (real ones take a few kilobytes); the size the tree
// knows is checked before a byte is read, so a small archive member that expands to a
// gigabyte costs nothing.
inline constexpr std::uint64_t MaxShaderFileBytes = 4ull * 1024 * 1024;

// A shader file up to this size is read and checked on the caller's thread (within a millisecond:
// real ones take a few kilobytes); a larger one is read and checked on a reading thread, so no
// file holds up a window's frame.
inline constexpr std::uint64_t InlineShaderFileBytes = 64 * 1024;

// Reads a shader file within MaxShaderFileBytes; false when it cannot. `reason`, when given,
// receives " (" + why + ")" for a file that exists but was refused or could not be read, and
// stays empty for a missing one, ready to follow an error text that names the file.
bool readShaderFile(const Assets& assets, const std::string& path, std::vector<std::uint8_t>& bytes,
                    std::string* reason = nullptr);

// As readShaderFile, but only the first InlineShaderFileBytes are read; `whole` tells whether
// that is all of the file.
bool readShaderHead(const Assets& assets, const std::string& path, std::vector<std::uint8_t>& bytes, bool& whole,
                    std::string* reason = nullptr);

// Empty when the module is fit for the stage; otherwise what is wrong with it.
std::string checkSpirv(const std::vector<std::uint8_t>& bytes, ShaderStage stage);

// The first fault of a pair: each module checked for its stage, then the two against the
// pipeline's interface; an empty reason when the pair is fit.
ShaderFault checkShaderPair(const std::vector<std::uint8_t>& vertex, const std::vector<std::uint8_t>& fragment,
                            const PipelineInterface& pipeline);

}  // namespace Orvek
