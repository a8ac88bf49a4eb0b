#pragma once
// What a pipeline offers the shaders built into it, and the check that a vertex and a
// fragment module use nothing else. A driver compiles a pipeline on the promise that its
// modules match its layout and vertex input; a module the SPIR-V validator accepts can still
// read an attribute, a descriptor or a push-constant byte the pipeline does not have, or need
// a device feature nobody enabled, and the software driver crashes on some of those. So
// each module is read for its capabilities, its inputs and outputs (locations and types),
// its descriptors (set, binding, kind) and its push-constant block (size), and the pair is
// refused before `vkCreateGraphicsPipelines` unless everything it uses is offered.
//
// Threads: pure; callable on any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace Orvek {

enum class ShaderStage { Vertex, Fragment };

enum class DescriptorKind { CombinedImageSampler, UniformBuffer };

struct PipelineInterface {
    // A vertex attribute of 32-bit floats.
    struct Attribute {
        std::uint32_t location;
        std::uint32_t components;
    };
    // Visible to the fragment stage only; `bytes` is a uniform buffer's bound range.
    struct Descriptor {
        std::uint32_t set;
        std::uint32_t binding;
        DescriptorKind kind;
        std::uint32_t bytes;
    };
    std::vector<Attribute> vertexInputs;
    std::vector<Descriptor> descriptors;
    std::uint32_t pushConstantBytes = 0;

    // The renderer's 2-D pipelines and its shader pools: the 36-byte vertex (position,
    // colour, texture coordinate), five sets of one texture each, 128 push-constant bytes.
    static PipelineInterface scene();
    // A post-processing pass: no vertex input; a texture, a 256-byte uniform block and a
    // second texture in set 0; 32 push-constant bytes.
    static PipelineInterface effect();
};

struct ShaderFault {
    ShaderStage stage = ShaderStage::Vertex;
    std::string reason;  // empty when the pair fits
};

// Locations a stage may use for its own inputs and outputs: the smallest limit Vulkan
// guarantees (64 components).
inline constexpr std::uint32_t MaxInterfaceLocations = 16;

// Both modules must already have passed `checkSpirv` for their stage.
ShaderFault checkShaderInterface(const std::vector<std::uint8_t>& vertex, const std::vector<std::uint8_t>& fragment,
                                 const PipelineInterface& pipeline);

}  // namespace Orvek
