#pragma once
// What scripts and plug-ins change on one renderable, by kind: colour, frames, text, tiles,
// geometry and key-frame animations. The script modules ("Velmoradin/Entity",
// "Orvek/Renderable") and the exported C functions call these, so every caller gets the
// same rule for a kind that does not fit (a result saying so, never a crash).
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

#include "native/ExportedRecords.hpp"
#include "renderables/Animation.hpp"
#include "renderables/Model.hpp"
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
// Appends a frame built from the record (size falling back to the rectangle's, the
// rectangle to (0, 0)..size, white without a colour); false when not a sprite.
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
// time wins), rotation in degrees, a looping record makes it loop.
Animation animationFromFrames(const PirnUiAnimationFrame* frames, std::size_t count);
// Appends the animation; its index.
std::int32_t addAnimation(Renderable& renderable, Animation animation);
// Replaces animation `index` keeping its end callback; the playing one restarts at `time`.
// False for an index outside the list.
bool updateAnimation(Renderable& renderable, std::int32_t index, Animation animation, double time);
// False for an index outside the list (stopping is stopAnimation's).
bool startAnimation(Renderable& renderable, std::int32_t index, double time);
void stopAnimation(Renderable& renderable, double time);
// Empty `complete` clears it. False for an index outside the list.
bool setAnimationEnd(Renderable& renderable, std::int32_t index, std::function<void(const double&)> complete);

// Geometry results: Refused when the kind does not fit, Set otherwise.
enum GeometryResult : std::int32_t { Refused = -1, Set = 1 };
// Mesh kind only: hands the vertices and indices over (Renderable::setModelGeometry).
GeometryResult setMeshGeometry(Renderable& renderable, std::vector<vkr::Vertex> vertices,
                               std::vector<std::uint16_t> indices);
GeometryResult setPolylinePoints(Renderable& renderable, std::vector<Polyline::PointStyle> points);

}  // namespace Orvek::RenderableOps
