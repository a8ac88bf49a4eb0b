#pragma once
// What scripts and plug-ins change on one renderable, by kind: colour, frames, text, tiles,
// geometry and key-frame animations. The script modules ("Velmoradin/Entity",
// "Orvek/Renderable", the interface's animations) and the exported `orvek_renderable_*`
// functions call these, so every caller gets the same rule for a kind that does not fit (a
// result saying so, never a crash) and the same colour rule (renderables/ColourScale.hpp):
// a colour handed in on the unit scale is clamped, and a NaN channel is full.
//
// Threads: the process thread, which also animates, prepares and draws renderables, so
// nothing here takes a lock of its own (the polyline and the mesh hand-over lock inside).
// Nothing here knows the script engine.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <glm/vec4.hpp>
#include <string>
#include <vector>

#include "renderables/ExportedRecords.hpp"
#include "renderables/Animation.hpp"
#include "renderables/AnimationEditing.hpp"
#include "renderables/ColourScale.hpp"
#include "renderer/Model.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Renderable.hpp"

namespace Orvek::RenderableOps {

// Colour by kind: point light, box, circle, text fill, sprite and panel tint, polyline,
// mesh (its first vertex; the setter writes every vertex). Other kinds read white and
// ignore the setter.
glm::vec4 colourOf(Renderable& renderable);
void setColourOf(Renderable& renderable, const glm::vec4& colour);

// False without a material; equal values leave the version alone.
bool setMaterialParams(Renderable& renderable, const glm::vec4& params);

// Sprite or panel frame, prepared at once; false for other kinds.
bool setSpriteFrame(Renderable& renderable, std::int32_t index);
// A sprite or panel frame from its record: the rectangle rebuilt from min and max, a size
// not above 0 on either axis falling back to the rectangle's, a rectangle not above 0 to
// (0, 0)..size, the colour on the unit scale, white without one.
template <typename Frame>
Frame frameOf(const PirnUiSpriteFrame& record) {
    Frame frame;
    frame.size = Point(record.size.x, record.size.y);
    frame.origin = Point(record.origin.x, record.origin.y);
    frame.aabb = AABB(Point(record.aabb.min.x, record.aabb.min.y), Point(record.aabb.max.x, record.aabb.max.y));
    if (!(frame.size.x > 0.0f) || !(frame.size.y > 0.0f)) frame.size = frame.aabb.size;
    if (!(frame.aabb.size.x > 0.0f) || !(frame.aabb.size.y > 0.0f)) frame.aabb = AABB(Point(), frame.size);
    const PirnUiVec4& c = record.colour;
    frame.colour = record.hasColour ? unitColour(glm::vec4(c.x, c.y, c.z, c.w)) : glm::vec4(1.0f);
    return frame;
}
// Appends the record's frame, prepared at once; false when not a sprite.
bool addSpriteFrame(Renderable& renderable, const PirnUiSpriteFrame& frame);
// Text string, prepared at once; false when not text.
bool setText(Renderable& renderable, const std::string& text);
// Fill colour of a text; false when not text.
bool setTextColour(Renderable& renderable, const glm::vec4& colour);
bool setBoxInset(Renderable& renderable, float inset);

// Tile maps. Other kinds: tile 0, no coordinate, no data; setters report false.
std::uint16_t tileAt(const Renderable& renderable, const Point& cell);
bool setTile(Renderable& renderable, const Point& cell, std::uint16_t id);
bool tileCoord(const Renderable& renderable, const Point& point, Point& cell);
const std::vector<std::uint16_t>* mapData(const Renderable& renderable);
bool setMapData(Renderable& renderable, const std::vector<std::uint16_t>& ids);

// The animation the records describe: one key frame per record (a later one at the same
// time wins), rotation in degrees, an easing code outside 1..12 linear, a looping record
// makes it loop. The one conversion of key-frame records, for scripts and plug-ins alike.
Animation animationFromFrames(const PirnUiAnimationFrame* frames, std::size_t count);
// Appends the animation; its index.
std::int32_t addAnimation(Renderable& renderable, Animation animation);
// Replacing an animation in place and its end callback (renderables/AnimationEditing.hpp).
using Orvek::replaceAnimation;
using Orvek::setAnimationEnd;
// False for an index outside the list (stopping is stopAnimation's).
bool startAnimation(Renderable& renderable, std::int32_t index, double time);
void stopAnimation(Renderable& renderable, double time);

// Geometry results: Refused when the kind does not fit, Set otherwise.
enum GeometryResult : std::int32_t { Refused = -1, Set = 1 };
// Mesh kind only: hands the vertices and indices over (Renderable::setModelGeometry).
GeometryResult setMeshGeometry(Renderable& renderable, std::vector<vkr::Vertex> vertices,
                               std::vector<std::uint16_t> indices);
GeometryResult setPolylinePoints(Renderable& renderable, std::vector<Polyline::PointStyle> points);

}  // namespace Orvek::RenderableOps
