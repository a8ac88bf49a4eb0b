// The animation, sprite-frame, particle, tile-map, mesh and polyline functions of the
// `orvek_renderable_*` family (see native/RenderableExports.hpp).
#include <algorithm>
#include <vector>

#include "native/ExportAccess.hpp"
#include "native/RecordConversions.hpp"
#include "native/RenderableExports.hpp"
#include "renderables/AnimationEditing.hpp"
#include "renderables/MeshGeometry.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/RenderableOperations.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/TileMap.hpp"

using namespace Orvek;
using namespace Orvek::ExportedConversions;
using ExportAccess::withRenderable;

// The mesh setter reinterprets the caller's array instead of converting it, so both structs must
// keep the same fields in the same order. The assertion compares sizes alone; a change to either
// layout has to be mirrored in the other by hand.
static_assert(sizeof(PirnUiVertex) == sizeof(vkr::Vertex), "exported vertices are copied as the renderer's");

namespace {

// The copy `orvek_renderable_tile_get_map_data` hands out: the map may change or go while
// the caller reads, its own copy stays until the thread asks again.
thread_local std::vector<std::uint16_t> mapDataCopy;

// For emitter changes that report nothing themselves: the result is 1 as soon as the handle yields
// an emitter and the body has run, and 0 when it yields none.
template <typename Body>
int withEmitter(std::uint32_t handle, Body&& body) {
    return withRenderable<ParticleEmitter>(handle, 0, [&](ParticleEmitter& e) {
        body(e);
        return 1;
    });
}

}  // namespace

extern "C" {

int orvek_renderable_create_animation(std::uint32_t handle, const PirnUiAnimationFrame* frames, std::size_t count,
                                      int* outIndex) {
    // The frames pointer must be non-null even with a count of 0. An empty list is let through
    // here, while the update function below refuses one.
    if (!frames || !outIndex) return 0;
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        *outIndex = RenderableOps::addAnimation(r, RenderableOps::animationFromFrames(frames, count));
        return 1;
    });
}

int orvek_renderable_update_animation(std::uint32_t handle, int index, const PirnUiAnimationFrame* frames,
                                      std::size_t count, double time) {
    // Replacing an animation needs at least one frame, so this can't be used to empty an existing
    // one.
    if (!frames || count == 0) return 0;
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        // The frames are converted into a new animation before replaceAnimation is called, and its
        // answer decides between 1 and 0.
        return replaceAnimation(r, index, RenderableOps::animationFromFrames(frames, count), time) ? 1 : 0;
    });
}

int orvek_renderable_start_animation(std::uint32_t handle, int index, double time) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        // The result says only that the renderable was found: whatever startAnimation makes of the
        // index is not reported, so a caller should pass an index obtained from the create
        // function.
        r.startAnimation(index, time, true);
        return 1;
    });
}

int orvek_renderable_stop_animation(std::uint32_t handle, double time) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        // Stopping is a start with index -1, so it takes the same path as a normal start and needs
        // the time as well.
        r.startAnimation(-1, time, true);
        return 1;
    });
}

int orvek_renderable_set_on_animation_end(std::uint32_t handle, int index, void (*callback)(double, void*),
                                          void* userData) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        // The raw function pointer and its user data are wrapped into one callback object before
        // being attached to the animation at this index. The user data is passed as a bare
        // pointer, so the caller has to keep what it points to alive for as long as the callback
        // may run.
        return setAnimationEnd(r, index, ExportAccess::animationEndCallback(callback, userData)) ? 1 : 0;
    });
}

int orvek_renderable_set_sprite_frame(std::uint32_t handle, int frame) {
    // Here the operation's own verdict is returned, so 0 can mean either that the handle holds no
    // Sprite or that the frame was refused.
    return withRenderable<Sprite>(handle, 0, [&](Sprite& s) { return RenderableOps::setSpriteFrame(s, frame) ? 1 : 0; });
}

int orvek_renderable_add_sprite_frame(std::uint32_t handle, PirnUiSpriteFrame frame) {
    return withRenderable<Sprite>(handle, 0, [&](Sprite& s) { return RenderableOps::addSpriteFrame(s, frame) ? 1 : 0; });
}

int orvek_renderable_set_particle_config(std::uint32_t handle, OrvekParticleConfig config) {
    // The whole configuration is replaced at once; to alter one setting the caller must send the
    // others again with their current values.
    return withEmitter(handle, [&](ParticleEmitter& e) { e.setConfig(particleConfigOf(config)); });
}

int orvek_renderable_start_particles(std::uint32_t handle) {
    return withEmitter(handle, [](ParticleEmitter& e) { e.start(); });
}

int orvek_renderable_stop_particles(std::uint32_t handle) {
    return withEmitter(handle, [](ParticleEmitter& e) { e.stop(); });
}

int orvek_renderable_burst_particles(std::uint32_t handle, std::uint32_t count) {
    return withEmitter(handle, [&](ParticleEmitter& e) { e.burst(count); });
}

int orvek_renderable_clear_particles(std::uint32_t handle) {
    return withEmitter(handle, [](ParticleEmitter& e) { e.clear(); });
}

int orvek_renderable_set_particle_frames(std::uint32_t handle, const PirnUiParticleFrame* frames, std::size_t count,
                                         int frameMode, std::uint32_t frameRate) {
    // Null with a count of 0 is accepted and passes an empty list on to the emitter; null with any
    // other count is refused before anything is read.
    if (!frames && count != 0) return 0;
    return withEmitter(handle, [&](ParticleEmitter& e) {
        e.setFrames(particleFramesOf(frames, count), particleFrameModeOf(frameMode), frameRate);
    });
}

// A result of 1 means the handle names a tile map and a value was written. It does not by itself
// say that the cell holds a tile, since tileAt's answer is passed on unexamined.
int orvek_renderable_tile_get(std::uint32_t handle, PirnUiPoint cell, std::uint16_t* outTile) {
    if (!outTile) return 0;
    return withRenderable<TileMap>(handle, 0, [&](TileMap& map) {
        *outTile = RenderableOps::tileAt(map, pointOf(cell));
        return 1;
    });
}

int orvek_renderable_tile_set(std::uint32_t handle, PirnUiPoint cell, std::uint16_t tile) {
    return withRenderable<TileMap>(handle, 0,
                                   [&](TileMap& map) { return RenderableOps::setTile(map, pointOf(cell), tile) ? 1 : 0; });
}

int orvek_renderable_tile_get_coord(std::uint32_t handle, PirnUiPoint point, PirnUiPoint* outCell) {
    if (!outCell) return 0;
    return withRenderable<TileMap>(handle, 0, [&](TileMap& map) {
        // Filled first and copied out only on success, so a point that tileCoord rejects leaves
        // the caller's cell unchanged.
        Point cell;
        if (!RenderableOps::tileCoord(map, pointOf(point), cell)) return 0;
        *outCell = recordOf(cell);
        return 1;
    });
}

int orvek_renderable_tile_set_map_data(std::uint32_t handle, const std::uint16_t* tiles, std::size_t count) {
    if (!tiles && count != 0) return 0;
    return withRenderable<TileMap>(handle, 0, [&](TileMap& map) {
        // The ids are copied out of the caller's array, which can be freed once the call returns.
        // With a count of 6, elements 0 to 5 are read; with 0 the vector is empty and the pointer
        // is not used.
        const std::vector<std::uint16_t> ids = count == 0 ? std::vector<std::uint16_t>{}
                                                          : std::vector<std::uint16_t>(tiles, tiles + count);
        return RenderableOps::setMapData(map, ids) ? 1 : 0;
    });
}

int orvek_renderable_tile_get_map_data(std::uint32_t handle, const std::uint16_t** outTiles, std::size_t* outCount) {
    if (!outTiles || !outCount) return 0;
    return withRenderable<TileMap>(handle, 0, [&](TileMap& map) {
        // The buffer is shared by all maps read on this thread, so asking for a second map also
        // ends the validity of the pointer returned for the first. A caller that needs both must
        // copy the first before asking again.
        mapDataCopy = *RenderableOps::mapData(map);
        *outTiles = mapDataCopy.data();
        *outCount = mapDataCopy.size();
        return 1;
    });
}

int orvek_renderable_set_mesh_geometry(std::uint32_t handle, const PirnUiVertex* vertices, std::size_t vertexCount,
                                       const std::uint16_t* indices, std::size_t indexCount) {
    // Vertices are required even when their count is 0, while indices may be null if their count
    // is 0.
    if (!vertices || (!indices && indexCount != 0)) return -1;
    return withRenderable<Renderable>(handle, -1, [&](Renderable& r) {
        // The lookup is for any Renderable, so the kind has to be tested here. The refusal is -1,
        // matching the value given for a handle that finds nothing.
        if (r.getType() != Renderable::Type::Mesh) return -1;
        // Only a view of the caller's memory: no vertex is copied at this point, and the array
        // must stay valid until replaceMeshGeometry returns.
        const auto* engineVertices = reinterpret_cast<const vkr::Vertex*>(vertices);
        return replaceMeshGeometry(r, engineVertices, vertexCount, indices, indexCount) ? 1 : -1;
    });
}

int orvek_renderable_set_polyline_points(std::uint32_t handle, const PirnUiPolylinePoint* points, std::size_t count) {
    // A count of 0 is valid with or without a pointer and carries an empty list to the polyline.
    if (!points && count != 0) return -1;
    return withRenderable<Polyline>(handle, -1, [&](Polyline& line) {
        // The polyline keeps its first MaxPoints points; the rest is never read.
        auto styles = polylinePointsOf(points, std::min(count, Polyline::MaxPoints));
        // The operation's result is converted to int and returned as it stands, not reduced to 1
        // or -1 as in the mesh setter. The converted points are moved in, as they are not needed
        // here afterwards.
        return static_cast<int>(RenderableOps::setPolylinePoints(line, std::move(styles)));
    });
}
}
