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

}  // namespace Orvek::EmbeddedShaders
