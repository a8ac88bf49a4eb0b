#pragma once
// SPIR-V modules compiled from renderer/shaders at build time and used when the virtual
// file tree holds no replacement.
//
// Threads: constant data.
#include <cstddef>
#include <cstdint>

namespace Orvek::EmbeddedShaders {

struct Module {
    const std::uint32_t* words;
    std::size_t bytes;
};

Module vertex();
Module fragment();
Module maskFragment();
// The default pair for batches whose textures are layers of one array texture.
Module layeredVertex();
Module layeredFragment();
// The particle programs: one compute program for all five phases (constant PHASE) and one
// vertex/fragment pair for both channels (constant CHANNEL).
Module particleCompute();
Module particleVertex();
Module particleFragment();

}  // namespace Orvek::EmbeddedShaders
