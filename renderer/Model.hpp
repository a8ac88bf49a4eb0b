#pragma once
// `vkr::Vertex` and `vkr::Model`: the mesh of a renderable as the renderer uploads it.
//
// A model is shared between the renderable that fills it and the draws that read it
// (through `std::shared_ptr`); the renderer reads the three flags when it records a
// frame's uploads, uploads what they mark and clears them. The upload stamp after the
// flags belongs to the renderer alone; a new model has it zero.
//
// Threads: a model is written only by the one thread that holds it as a back buffer or
// builds it in place (see `Orvek::Renderable`), and read by the drawing thread.
#include <cstddef>
#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <vector>

namespace vkr {

// Vertex input locations 0, 1 and 2 at byte offsets 0, 12 and 28; 36 bytes, no padding.
struct Vertex {
    glm::vec3 position{0.0f};
    glm::vec4 colour{1.0f};
    glm::vec2 texCoord{0.0f};
};

static_assert(sizeof(Vertex) == 36, "the vertex layout the shaders read is 36 bytes");
static_assert(offsetof(Vertex, position) == 0);
static_assert(offsetof(Vertex, colour) == 12);
static_assert(offsetof(Vertex, texCoord) == 28);

// The renderer's mark of the model it uploaded. A copied, moved or assigned model is new
// content to the renderer, so the mark never travels with the bytes; the renderer compares
// it with what it keeps for the model's address, so a model made where a freed one lived
// is not mistaken for it.
struct UploadStamp {
    std::uint64_t value = 0;
    // Where the renderer's last recording put this model's binding; only a hint, checked
    // against the model and the stamp before use.
    std::uint32_t slot = 0;
    UploadStamp() = default;
    UploadStamp(const UploadStamp&) {}
    UploadStamp& operator=(const UploadStamp&) {
        value = 0;
        slot = 0;
        return *this;
    }
};

struct Model {
    std::vector<Vertex> vertices;
    std::vector<std::uint16_t> indices;
    // The vertices must be uploaded again.
    bool cacheInvalid = true;
    // The indices must be uploaded again.
    bool indexCacheInvalid = true;
    // The vertex or index count changed: the renderer's storage is released and made anew.
    bool cacheDestroy = true;
    // Upload bookkeeping of the renderer.
    UploadStamp uploadStamp;
};

}  // namespace vkr
