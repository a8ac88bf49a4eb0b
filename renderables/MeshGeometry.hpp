#pragma once
// Replacing a mesh renderable's geometry from plain vertex and index arrays, with the
// checks the renderer relies on: 16-bit indices reach at most 65,536 vertices, and an
// index past the last vertex would read outside the vertex buffer on the GPU.
//
// Threads: any; the geometry reaches the drawing thread through the renderable's
// hand-off (`Renderable::setModelGeometry`).
#include <cstddef>
#include <cstdint>

#include "renderer/Model.hpp"

namespace Orvek {

class Renderable;

inline constexpr std::size_t MaxMeshVertices = 65536;

// True when the arrays make a mesh the renderer can draw: at most MaxMeshVertices
// vertices and every index below the vertex count. `indices` may be null only when
// `indexCount` is 0.
bool validMeshGeometry(std::size_t vertexCount, const std::uint16_t* indices, std::size_t indexCount);

// Installs a new model holding copies of the arrays (the vertices are copied byte for
// byte, so any record of `vkr::Vertex`'s layout may be passed) (every upload flag set) on `mesh`;
// false, with nothing changed, when the geometry is not valid. Throws std::bad_alloc when
// the copies cannot be made.
bool replaceMeshGeometry(Renderable& mesh, const vkr::Vertex* vertices, std::size_t vertexCount,
                         const std::uint16_t* indices, std::size_t indexCount);

}  // namespace Orvek
