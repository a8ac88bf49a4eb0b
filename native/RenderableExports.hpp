#pragma once
// The exported `orvek_renderable_*` functions over renderables known by handle (the
// registry functions are in native/RenderableRegistry.hpp and native/ThreadScopes.hpp).
// A handle resolves in the calling thread's renderable scope; the function keeps its own
// share of the renderable until it returns.
//
// Results: 1 success, 0 failure (-1 for the mesh and polyline setters). Failures change
// nothing and log nothing, except a call off the process thread, which every function
// logs and refuses. Nothing thrown inside leaves a function.
//
// Threads: the process thread only, which owns every renderable (it animates, prepares and
// draws them): a plug-in reaches it through the host's process-thread work, never from a
// board's script thread. `orvek_renderable_tile_get_map_data` hands out a copy that stays
// valid until the calling thread's next call of it.
#include <cstddef>
#include <cstdint>

#include "renderables/ExportedRecords.hpp"

extern "C" {

int orvek_renderable_set_enabled(std::uint32_t handle, int enabled);
int orvek_renderable_set_layer(std::uint32_t handle, int layer);
int orvek_renderable_set_offset(std::uint32_t handle, PirnUiPoint offset);
int orvek_renderable_get_offset(std::uint32_t handle, PirnUiPoint* out);
int orvek_renderable_set_scale(std::uint32_t handle, PirnUiPoint scale);
int orvek_renderable_get_scale(std::uint32_t handle, PirnUiPoint* out);
int orvek_renderable_get_bounds(std::uint32_t handle, PirnUiAabb* out);
int orvek_renderable_get_size(std::uint32_t handle, PirnUiPoint* out);
int orvek_renderable_set_shader_params(std::uint32_t handle, PirnUiVec4 p0, PirnUiVec4 p1);
int orvek_renderable_clear_shader_params(std::uint32_t handle);
int orvek_renderable_set_shader_paths(std::uint32_t handle, std::uint32_t window, const char* vertexPath,
                                      const char* fragmentPath, int blendMode);
int orvek_renderable_clear_shader(std::uint32_t handle);
int orvek_renderable_set_texture(std::uint32_t handle, std::uint32_t window, const char* assetPath);
int orvek_renderable_clear_texture(std::uint32_t handle);

int orvek_renderable_set_text_string(std::uint32_t handle, const char* utf8);
int orvek_renderable_set_text_size(std::uint32_t handle, std::uint32_t size);
int orvek_renderable_set_text_colour(std::uint32_t handle, PirnUiVec4 colour);
int orvek_renderable_set_text_font(std::uint32_t handle, std::uint32_t window, const char* font);
int orvek_renderable_set_text_justify(std::uint32_t handle, int justify);
int orvek_renderable_set_text_vertical_align(std::uint32_t handle, int align);
int orvek_renderable_set_text_layout_mode(std::uint32_t handle, int mode);
int orvek_renderable_set_text_metrics_basis(std::uint32_t handle, int basis);
int orvek_renderable_set_text_letter_spacing(std::uint32_t handle, float spacing);
int orvek_renderable_set_text_line_spacing(std::uint32_t handle, float spacing);
int orvek_renderable_set_text_aabb(std::uint32_t handle, PirnUiAabb box);
int orvek_renderable_clear_text_aabb(std::uint32_t handle);
int orvek_renderable_add_text_colour_area(std::uint32_t handle, std::size_t start, std::size_t end, PirnUiVec4 colour,
                                          std::uint32_t* outAreaId);
int orvek_renderable_delete_text_colour_area(std::uint32_t handle, std::uint32_t areaId);
int orvek_renderable_list_text_colour_areas(std::uint32_t handle, PirnUiTextColourArea* out, std::size_t capacity,
                                            std::size_t* outCount);
int orvek_renderable_measure_text(std::uint32_t handle, PirnUiTextMetrics* out);

int orvek_renderable_create_animation(std::uint32_t handle, const PirnUiAnimationFrame* frames, std::size_t count,
                                      int* outIndex);
int orvek_renderable_update_animation(std::uint32_t handle, int index, const PirnUiAnimationFrame* frames,
                                      std::size_t count, double time);
int orvek_renderable_start_animation(std::uint32_t handle, int index, double time);
int orvek_renderable_stop_animation(std::uint32_t handle, double time);
// The callback runs on the process thread, which animates the renderable; one in a plug-in's
// library is no longer called once that library is closed.
int orvek_renderable_set_on_animation_end(std::uint32_t handle, int index, void (*callback)(double time, void* userData),
                                          void* userData);

int orvek_renderable_set_sprite_frame(std::uint32_t handle, int frame);
int orvek_renderable_add_sprite_frame(std::uint32_t handle, PirnUiSpriteFrame frame);

int orvek_renderable_set_particle_config(std::uint32_t handle, OrvekParticleConfig config);
int orvek_renderable_start_particles(std::uint32_t handle);
int orvek_renderable_stop_particles(std::uint32_t handle);
int orvek_renderable_burst_particles(std::uint32_t handle, std::uint32_t count);
int orvek_renderable_clear_particles(std::uint32_t handle);
int orvek_renderable_set_particle_frames(std::uint32_t handle, const PirnUiParticleFrame* frames, std::size_t count,
                                         int frameMode, std::uint32_t frameRate);

int orvek_renderable_tile_get(std::uint32_t handle, PirnUiPoint cell, std::uint16_t* outTile);
int orvek_renderable_tile_set(std::uint32_t handle, PirnUiPoint cell, std::uint16_t tile);
int orvek_renderable_tile_get_coord(std::uint32_t handle, PirnUiPoint point, PirnUiPoint* outCell);
int orvek_renderable_tile_set_map_data(std::uint32_t handle, const std::uint16_t* tiles, std::size_t count);
int orvek_renderable_tile_get_map_data(std::uint32_t handle, const std::uint16_t** outTiles, std::size_t* outCount);

// At most 65,536 vertices, and every index must name one of them.
int orvek_renderable_set_mesh_geometry(std::uint32_t handle, const PirnUiVertex* vertices, std::size_t vertexCount,
                                       const std::uint16_t* indices, std::size_t indexCount);
int orvek_renderable_set_polyline_points(std::uint32_t handle, const PirnUiPolylinePoint* points, std::size_t count);
}
