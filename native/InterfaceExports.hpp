/*
 * Declares a C-linkage interface that passes plain integers, pointers and flat records, so callers
 * need none of the engine's classes. An element is created first and known by its id from then on;
 * a renderable is installed on it, and only then do the functions for that kind of content, its
 * texture, its shader and its animations have something to work on. Elements also carry their own
 * scroll and input settings, while the window-level functions keep handlers and default options
 * for the window. The implementing sources include this header, so a signature changed on one side
 * alone does not compile, but callers built earlier are not protected.
 */
#pragma once
// The exported `pirn_ui_*` functions over the retained interface of a window (elements by
// window id and element id) and the window-level `orvek_input_*` functions. Each finds the
// interface through the calling thread's interface provider (native/ThreadScopes.hpp).
//
// Results: 1 success, 0 failure; `pirn_ui_get_element_by_id` gives an id (-1 none) and
// `pirn_ui_set_mesh_geometry` -1 on failure. A failing call changes nothing, logs nothing
// except off the process thread, and nothing thrown inside leaves it.
//
// Threads: the provider's process thread, checked by every function (see
// native/InterfaceAccess.hpp). Native handlers and animation-end callbacks are called on
// that thread; those in a plug-in's library stop being called when it is closed.
#include <cstddef>
#include <cstdint>

#include "renderables/ExportedRecords.hpp"

extern "C" {

// The event record is built for this one call, so a handler must copy what it wants to keep and
// not store the pointer. userData comes back exactly as it was registered.
typedef void (*OrvekInputHandlerFn)(const OrvekInputEvent* event, void* userData);
// Gives userData back to its owner once the registration is gone and no copy of the handler is
// left, which can be later than the call that replaced it. An exception thrown from it is
// swallowed.
typedef void (*OrvekInputReleaseFn)(void* userData);
// Registered without a release function, so the caller has to keep userData valid for as long as
// the callback may still be called.
typedef void (*OrvekAnimationEndFn)(double time, void* userData);

// Tree, identity, transform, state, flags and clipping.
int pirn_ui_create_element(std::uint32_t window, int* outId);
int pirn_ui_destroy_element(std::uint32_t window, int element);
int pirn_ui_attach_root(std::uint32_t window, int element);
int pirn_ui_attach(std::uint32_t window, int parent, int child);
int pirn_ui_detach(std::uint32_t window, int parent, int child);
int pirn_ui_set_element_id(std::uint32_t window, int element, const char* name);
int pirn_ui_get_element_by_id(std::uint32_t window, const char* name);
int pirn_ui_set_position(std::uint32_t window, int element, PirnUiPoint position);
int pirn_ui_set_origin(std::uint32_t window, int element, PirnUiPoint origin);
int pirn_ui_set_scale(std::uint32_t window, int element, PirnUiPoint scale);
int pirn_ui_set_rotation(std::uint32_t window, int element, float degrees);
int pirn_ui_set_enabled(std::uint32_t window, int element, int enabled);
int pirn_ui_set_hit_target(std::uint32_t window, int element, int hitTarget);
int pirn_ui_set_inherit_animation(std::uint32_t window, int element, int value);
int pirn_ui_set_opacity_mode(std::uint32_t window, int element, int value);
int pirn_ui_set_content_fill(std::uint32_t window, int element, int value);
int pirn_ui_set_content_align_x(std::uint32_t window, int element, int value);
int pirn_ui_set_content_align_y(std::uint32_t window, int element, int value);
int pirn_ui_set_content_positioning(std::uint32_t window, int element, int value);
int pirn_ui_set_clip_to_bounds(std::uint32_t window, int element, int value);
int pirn_ui_set_clip_to_mask(std::uint32_t window, int element, int value);
int pirn_ui_set_clip_mask_alpha_threshold(std::uint32_t window, int element, float threshold);

// Layout inputs.
int pirn_ui_set_layout_type(std::uint32_t window, int element, int type);
int pirn_ui_set_layout_padding(std::uint32_t window, int element, float top, float right, float bottom, float left);
int pirn_ui_set_layout_gap(std::uint32_t window, int element, float gap);
int pirn_ui_set_layout_wrap(std::uint32_t window, int element, int wrap);
int pirn_ui_set_layout_wrap_limit(std::uint32_t window, int element, int limit);
int pirn_ui_set_layout_justify(std::uint32_t window, int element, int justify);
int pirn_ui_set_layout_align(std::uint32_t window, int element, int align);
int pirn_ui_set_layout_grid_columns(std::uint32_t window, int element, int columns);
int pirn_ui_set_layout_grid_rows(std::uint32_t window, int element, int rows);
int pirn_ui_set_layout_grid_column_gap(std::uint32_t window, int element, float gap);
int pirn_ui_set_layout_grid_row_gap(std::uint32_t window, int element, float gap);
int pirn_ui_set_layout_grid_flow_by_row(std::uint32_t window, int element, int byRow);
int pirn_ui_set_layout_grid_align_items(std::uint32_t window, int element, int align);
int pirn_ui_set_layout_grid_justify_items(std::uint32_t window, int element, int justify);
int pirn_ui_set_layout_size(std::uint32_t window, int element, float width, float height);
int pirn_ui_set_layout_auto(std::uint32_t window, int element, int autoWidth, int autoHeight);
int pirn_ui_set_layout_min_size(std::uint32_t window, int element, float width, float height);
int pirn_ui_set_layout_max_size(std::uint32_t window, int element, float width, float height);
int pirn_ui_set_margin(std::uint32_t window, int element, float top, float right, float bottom, float left);
int pirn_ui_set_layout_order(std::uint32_t window, int element, int order);
int pirn_ui_set_grow(std::uint32_t window, int element, float grow);
int pirn_ui_set_shrink(std::uint32_t window, int element, float shrink);
int pirn_ui_set_align_self(std::uint32_t window, int element, int align);
int pirn_ui_set_grid_placement(std::uint32_t window, int element, int column, int row, int columnSpan, int rowSpan);
int pirn_ui_set_layout_absolute_position(std::uint32_t window, int element, PirnUiPoint position);
int pirn_ui_set_layout_absolute_aabb(std::uint32_t window, int element, PirnUiAabb box);
int pirn_ui_get_layout_size(std::uint32_t window, int element, PirnUiPoint* out);
int pirn_ui_get_layout_min_size(std::uint32_t window, int element, PirnUiPoint* out);
int pirn_ui_get_layout_max_size(std::uint32_t window, int element, PirnUiPoint* out);
int pirn_ui_get_layout_padding(std::uint32_t window, int element, float* outFour);
int pirn_ui_get_margin(std::uint32_t window, int element, float* outFour);
int pirn_ui_get_grid_placement(std::uint32_t window, int element, int* outFour);

// Content: window-wide options, renderable replacement, kind properties, textures, shaders.
int pirn_ui_set_shader_params(std::uint32_t window, PirnUiVec4 p0, PirnUiVec4 p1);
// The two flags treat any non-zero value as on. Both are written on each call, so changing one
// means passing the current value of the other as well.
int pirn_ui_set_font_options(std::uint32_t window, const char* fontPath, int useMipmaps, int lightHinting);
// Like the other set_renderable functions, this discards the element's previous renderable
// together with its texture, shader and animations. Install the renderable first and set those
// afterwards.
int pirn_ui_set_renderable_none(std::uint32_t window, int element);
// Installs a mesh without geometry; pirn_ui_set_mesh_geometry fills it and refuses any other kind.
int pirn_ui_set_renderable_mesh(std::uint32_t window, int element);
int pirn_ui_set_renderable_sprite(std::uint32_t window, int element);
int pirn_ui_set_renderable_text(std::uint32_t window, int element);
// panelType 1 is sliced, 2 is cover and everything else is stretched.
int pirn_ui_set_renderable_panel(std::uint32_t window, int element, int panelType);
// radii and segments each point to four values, and neither may be null. inset counts only when
// hasInset is non-zero.
int pirn_ui_set_renderable_box(std::uint32_t window, int element, const float* radii, const int* segments, int hasInset,
                               PirnUiVec4 colour, float inset, PirnUiAabb rect);
// inset, startDegrees and endDegrees are each ignored unless the matching flag is non-zero. Angles
// are in degrees, not radians.
int pirn_ui_set_renderable_circle(std::uint32_t window, int element, int resolution, int hasInset, int hasStart,
                                  int hasEnd, PirnUiVec4 colour, float inset, float startDegrees, float endDegrees,
                                  PirnUiAabb rect);
// widthSpace 1 measures the width in screen space and any other value in world space. A line that
// is too long is shortened to its first points and still counts as success.
int pirn_ui_set_renderable_polyline(std::uint32_t window, int element, int widthSpace, const PirnUiPolylinePoint* points,
                                    std::size_t count, float width, PirnUiVec4 colour);
int pirn_ui_set_renderable_particles(std::uint32_t window, int element, PirnUiParticleConfig config);
// This and the other box, circle, panel and sprite property functions need that kind of renderable
// on the element; calling the circle one on a box gives 0 and leaves the box alone.
int pirn_ui_set_box_colour(std::uint32_t window, int element, PirnUiVec4 colour);
int pirn_ui_set_circle_colour(std::uint32_t window, int element, PirnUiVec4 colour);
int pirn_ui_set_circle_inset(std::uint32_t window, int element, float inset);
int pirn_ui_set_circle_start(std::uint32_t window, int element, float degrees);
int pirn_ui_set_circle_end(std::uint32_t window, int element, float degrees);
int pirn_ui_set_circle_resolution(std::uint32_t window, int element, int resolution);
// Gives the circle a fixed rectangle in place of following the element's frame.
int pirn_ui_set_circle_rect(std::uint32_t window, int element, PirnUiAabb rect);
int pirn_ui_set_panel_colour(std::uint32_t window, int element, PirnUiVec4 colour);
int pirn_ui_set_panel_slice(std::uint32_t window, int element, std::uint32_t top, std::uint32_t right,
                            std::uint32_t bottom, std::uint32_t left);
// Leaves the panel with exactly this one frame, whatever it had before.
int pirn_ui_set_panel_frame(std::uint32_t window, int element, PirnUiSpriteFrame frame);
// Adds to the frames already there, so calling it again with the same frame stores it twice.
int pirn_ui_add_sprite_frame(std::uint32_t window, int element, PirnUiSpriteFrame frame);
int pirn_ui_set_sprite_frame(std::uint32_t window, int element, int frame);
// texture may be null or empty to keep the current one. frames may be null only when count is 0,
// and the list given replaces the emitter's frames.
int pirn_ui_set_particle_visual(std::uint32_t window, int element, const char* texture,
                                const PirnUiParticleFrame* frames, std::size_t count, int frameMode, int frameRate);
// At most 65,536 vertices, and every index must name one of them.
int pirn_ui_set_mesh_geometry(std::uint32_t window, int element, const PirnUiVertex* vertices, std::size_t vertexCount,
                              const std::uint16_t* indices, std::size_t indexCount);
// Fails for text and for a null asset. Removing a texture is done with pirn_ui_clear_texture, not
// by passing null.
int pirn_ui_set_texture(std::uint32_t window, int element, const char* asset);
int pirn_ui_clear_texture(std::uint32_t window, int element);
// Both paths are required; there is no way to replace only one of the two stages through this
// call.
int pirn_ui_set_shader_paths(std::uint32_t window, int element, const char* vertexPath, const char* fragmentPath,
                             int blendMode);
int pirn_ui_clear_shader(std::uint32_t window, int element);
// Both vectors are always written. They belong to the current renderable and are lost when it is
// replaced.
int pirn_ui_set_element_shader_params(std::uint32_t window, int element, PirnUiVec4 p0, PirnUiVec4 p1);

// Text and measuring.
int pirn_ui_set_text_string(std::uint32_t window, int element, const char* utf8);
int pirn_ui_set_text_font(std::uint32_t window, int element, const char* fontPath);
int pirn_ui_set_text_size(std::uint32_t window, int element, std::uint32_t size);
int pirn_ui_set_text_letter_spacing(std::uint32_t window, int element, float spacing);
int pirn_ui_set_text_line_spacing(std::uint32_t window, int element, float spacing);
int pirn_ui_set_text_colour(std::uint32_t window, int element, PirnUiVec4 colour);
int pirn_ui_set_text_justify(std::uint32_t window, int element, int justify);
int pirn_ui_set_text_vertical_align(std::uint32_t window, int element, int align);
int pirn_ui_set_text_layout_mode(std::uint32_t window, int element, int mode);
int pirn_ui_set_text_metrics_basis(std::uint32_t window, int element, int basis);
int pirn_ui_set_text_aabb(std::uint32_t window, int element, PirnUiAabb box);
int pirn_ui_clear_text_aabb(std::uint32_t window, int element);
int pirn_ui_add_text_colour_area(std::uint32_t window, int element, std::size_t start, std::size_t end,
                                 PirnUiVec4 colour, std::uint32_t* outId);
int pirn_ui_list_text_colour_areas(std::uint32_t window, int element, PirnUiTextColourArea* out, std::size_t capacity,
                                   std::size_t* outCount);
int pirn_ui_delete_text_colour_area(std::uint32_t window, int element, std::uint32_t id);
int pirn_ui_measure_text(std::uint32_t window, int element, PirnUiTextMetrics* out);
int pirn_ui_get_text_caret_position(std::uint32_t window, int element, std::size_t index, PirnUiPoint* out);
int pirn_ui_hit_test_text(std::uint32_t window, int element, PirnUiPoint point, std::size_t* outIndex);
int pirn_ui_get_renderable_bounds(std::uint32_t window, int element, PirnUiAabb* out);
int pirn_ui_get_renderable_size(std::uint32_t window, int element, PirnUiPoint* out);
int pirn_ui_get_element_frame(std::uint32_t window, int element, PirnUiAabb* out);

// Animation, scrolling and input.
int pirn_ui_create_animation(std::uint32_t window, int element, const PirnUiAnimationFrame* frames, std::size_t count,
                             int* outIndex);
// Replaces the animation at an existing index and needs at least one frame.
int pirn_ui_update_animation(std::uint32_t window, int element, int index, const PirnUiAnimationFrame* frames,
                             std::size_t count);
// Accepts only indices already in the list; -1 is refused here, and pirn_ui_stop_animation is the
// way to stop.
int pirn_ui_start_animation(std::uint32_t window, int element, int index);
int pirn_ui_stop_animation(std::uint32_t window, int element);
// Holds the animation at the given time until pirn_ui_clear_animation_time lets go. An infinite or
// NaN time is refused.
int pirn_ui_set_animation_time(std::uint32_t window, int element, int index, double time);
int pirn_ui_clear_animation_time(std::uint32_t window, int element);
int pirn_ui_set_on_animation_end(std::uint32_t window, int element, int animationIndex, OrvekAnimationEndFn callback,
                                 void* userData);
// The axis is one of the characters x, y or a. Wheel step, friction, minimum velocity and stop
// delay must all be finite and above 0, even when the call turns scrolling off.
int pirn_ui_set_scroll(std::uint32_t window, int element, PirnUiScrollOptions options);
int pirn_ui_stop_scroll(std::uint32_t window, int element);
// Needs scrolling to be enabled on the element first and a finite offset in both directions.
int pirn_ui_scroll_to(std::uint32_t window, int element, PirnUiPoint offset);
int pirn_ui_get_scroll_offset(std::uint32_t window, int element, OrvekInputPoint* out);
// A null handler clears the slot for this kind. Otherwise the element also becomes a hit target,
// without a separate call to pirn_ui_set_hit_target.
int pirn_ui_set_input_handler(std::uint32_t window, int element, std::int32_t kind, OrvekInputHandlerFn handler,
                              void* userData, OrvekInputReleaseFn release);
int pirn_ui_set_input_options(std::uint32_t window, int element, PirnUiInputOptions options);
// handlers and userData are parallel arrays with one entry for each input kind, and neither may be
// null. A null entry in handlers leaves that kind without a handler, so the call replaces the
// caller's full set.
int orvek_input_set_handlers(std::uint32_t window, const OrvekInputHandlerFn* handlers, void* const* userData,
                             OrvekInputReleaseFn release);
// Sets the options the window's interface holds as its default; an element's own are set with
// pirn_ui_set_input_options.
int orvek_input_set_options(std::uint32_t window, PirnUiInputOptions options);
}
