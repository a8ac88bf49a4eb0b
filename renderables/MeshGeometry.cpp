/*
 * Checks raw geometry arrays, then builds a complete model on the side and moves it into the
 * renderable as the last step, so an allocation failure during the copies leaves the mesh as it
 * was.
 */
#include "renderables/MeshGeometry.hpp"

#include <cstring>
#include <utility>

#include "renderables/Renderable.hpp"

namespace Orvek {

bool validMeshGeometry(std::size_t vertexCount, const std::uint16_t* indices, std::size_t indexCount) {
    if (vertexCount > MaxMeshVertices) return false;
    if (indexCount == 0) return true;
    if (!indices) return false;
    for (std::size_t i = 0; i < indexCount; ++i) {
        // With 4 vertices, index 3 passes and index 4 fails; with no vertices, any index fails.
        if (indices[i] >= vertexCount) return false;
    }
    return true;
}

bool replaceMeshGeometry(Renderable& mesh, const vkr::Vertex* vertices, std::size_t vertexCount,
                         const std::uint16_t* indices, std::size_t indexCount) {
    if ((vertexCount > 0 && !vertices) || !validMeshGeometry(vertexCount, indices, indexCount)) return false;
    vkr::Model model;
    // Copied as bytes: exported vertex records share the layout but not the type.
    model.vertices.resize(vertexCount);
    // The guard keeps a null source away from memcpy, which is undefined even for zero bytes.
    if (vertexCount > 0) std::memcpy(model.vertices.data(), vertices, vertexCount * sizeof(vkr::Vertex));
    if (indexCount > 0) model.indices.assign(indices, indices + indexCount);
    model.cacheInvalid = true;
    model.indexCacheInvalid = true;
    model.cacheDestroy = true;
    mesh.setModelGeometry(std::move(model));
    return true;
}

}  // namespace Orvek
