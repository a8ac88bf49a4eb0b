/*
 * Hands out pointer and length of the SPIR-V arrays defined in the included headers; nothing is
 * copied or allocated, so the pointers stay valid for the whole program.
 */
#include "renderer/EmbeddedShaders.hpp"

#include "shaders/fragment_spv.h"
#include "shaders/layered_fragment_spv.h"
#include "shaders/layered_vertex_spv.h"
#include "shaders/mask_fragment_spv.h"
#include "shaders/particle_compute_spv.h"
#include "shaders/particle_fragment_spv.h"
#include "shaders/particle_vertex_spv.h"
#include "shaders/vertex_spv.h"

namespace Orvek::EmbeddedShaders {

// sizeof is applied to the array itself, so it counts bytes, not words, as Vulkan's codeSize does;
// applied to a pointer it would give the pointer's size.
Module vertex() { return {vertex_spv, sizeof(vertex_spv)}; }
Module fragment() { return {fragment_spv, sizeof(fragment_spv)}; }
Module maskFragment() { return {mask_fragment_spv, sizeof(mask_fragment_spv)}; }
Module layeredVertex() { return {layered_vertex_spv, sizeof(layered_vertex_spv)}; }
Module layeredFragment() { return {layered_fragment_spv, sizeof(layered_fragment_spv)}; }
Module particleCompute() { return {particle_compute_spv, sizeof(particle_compute_spv)}; }
Module particleVertex() { return {particle_vertex_spv, sizeof(particle_vertex_spv)}; }
Module particleFragment() { return {particle_fragment_spv, sizeof(particle_fragment_spv)}; }

}  // namespace Orvek::EmbeddedShaders
