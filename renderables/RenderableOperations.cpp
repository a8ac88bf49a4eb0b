/*
 * Gives callers that hold a plain Renderable the operations of its concrete kinds, found by type
 * tag or dynamic_cast at each call. Most setters answer false or Refused for a kind that does not
 * fit and leave the renderable as it was, while setColourOf passes over such kinds silently.
 * Animations follow a path of their own: exported frames become key frames, the finished Animation
 * is appended to the renderable's list, and the index returned then starts it. Some setters call
 * prepare() at once; the others leave that to the next draw.
 */
#include "renderables/RenderableOperations.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "renderables/Box.hpp"
#include "renderables/ColourScale.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Panel.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderables/TileMap.hpp"

namespace Orvek::RenderableOps {
namespace {

constexpr glm::vec4 White{1.0f};
constexpr double DegreesPerRadian = 57.29577951308232;
// The engine's noise type of each exported noise type (0..9); others take 3.
constexpr std::array<std::int32_t, 10> NoiseTypes = {5, 4, 3, 3, 0, 0, 2, 5, 4, 4};

using Kind = Renderable::Type;

Point point(const PirnUiPoint& p) { return Point(p.x, p.y); }  // NaN makes it (0, 0)
glm::vec4 vec4(const PirnUiVec4& v) { return {v.x, v.y, v.z, v.w}; }

// The sign is tested first, because a negative index cast to size_t would become a huge number.
bool validIndex(const Renderable& renderable, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < renderable.animations.size();
}

// Copies just the channels whose flags are set and marks each in `channels`; the rest keep the
// defaults of KeyFrame. The bit matters as much as the value, since Renderable::animate() ignores
// a position, scale or rotation whose bit is missing.
Animation::KeyFrame keyFrame(const PirnUiAnimationFrame& f) {
    Animation::KeyFrame k;
    // An easing outside the range InQuad to InOutQuint falls back to Linear.
    k.easing = f.ease >= Animation::InQuad && f.ease <= Animation::InOutQuint ? f.ease : Animation::Linear;
    if (f.hasScale) {
        k.channels |= Animation::Scale;
        k.scale = point(f.scale);
    }
    if (f.hasPosition) {
        k.channels |= Animation::Position;
        k.position = point(f.position);
    }
    if (f.hasOrigin) {
        k.channels |= Animation::Origin;
        k.origin = point(f.origin);
    }
    if (f.hasRotation) {
        k.channels |= Animation::Rotation;
        // Exported angles are in degrees and keys in radians: 90 becomes about 1.5708. The cast
        // comes first so the division is done in double.
        k.rotation = Angle(static_cast<double>(f.rotation) / DegreesPerRadian);
    }
    if (f.hasColour) {
        k.channels |= Animation::Colour;
        k.colour = unitColour(vec4(f.colour));
    }
    if (f.hasOpacity) {
        k.channels |= Animation::Opacity;
        k.opacity = f.opacity;
    }
    if (f.hasCircleStart) {
        k.channels |= Animation::ArcStart;
        k.arcStart = f.circleStart;
    }
    if (f.hasShaderParams) {
        k.channels |= Animation::ShaderParams;
        k.shaderParams[0] = vec4(f.shaderParam0);
        k.shaderParams[1] = vec4(f.shaderParam1);
    }
    if (f.hasNoise) {
        k.channels |= Animation::Noise;
        // The bound check guards the table read: type 0 maps to 5, and 12 skips the table and
        // takes 3.
        k.noiseType = f.noiseType < NoiseTypes.size() ? NoiseTypes[f.noiseType] : 3;
        k.noiseSeed = f.noiseSeed;
        k.noiseTimeScale = point(f.noiseTimeScale);
        k.noiseOctaves = f.noiseOctaves;
        k.noiseFrequency = f.noiseFrequency;
        k.noisePositionAmplitude = point(f.noisePositionAmplitude);
        k.noiseScaleAmplitude = point(f.noiseScaleAmplitude);
        k.noiseRotationAmplitude = f.noiseRotationAmplitude;
    }
    return k;
}

}  // namespace

// A mesh has no colour of its own, so its first vertex speaks for all of them, even where the
// vertices differ. Kinds without a colour, and a mesh without vertices, report white.
glm::vec4 colourOf(Renderable& r) {
    if (r.getType() == Kind::PointLight) return r.pointLightColour;
    if (auto* box = dynamic_cast<Box*>(&r)) return box->getColor();
    if (auto* circle = dynamic_cast<Circle*>(&r)) return circle->getColor();
    if (auto* text = dynamic_cast<Text*>(&r)) return text->getFillColor();
    if (auto* sprite = dynamic_cast<Sprite*>(&r)) return sprite->getTintColor();
    if (auto* panel = dynamic_cast<Panel*>(&r)) return panel->getTintColor();
    if (auto* polyline = dynamic_cast<Polyline*>(&r)) return polyline->getColour();
    if (r.getType() == Kind::Mesh) {
        const vkr::Model& model = r.getModel();
        return model.vertices.empty() ? White : model.vertices.front().colour;
    }
    return White;
}

// Lights and meshes are written to directly, so the version is raised here by hand; the other
// kinds go through their own setters. The colour is passed on as given, without the unitColour()
// step that setTextColour applies.
void setColourOf(Renderable& r, const glm::vec4& colour) {
    if (r.getType() == Kind::PointLight) {
        r.pointLightColour = colour;
        r.bumpVersion();
    } else if (auto* box = dynamic_cast<Box*>(&r)) {
        box->setColor(colour);
    } else if (auto* circle = dynamic_cast<Circle*>(&r)) {
        circle->setColor(colour);
    } else if (auto* text = dynamic_cast<Text*>(&r)) {
        text->setFillColor(colour);
    } else if (auto* sprite = dynamic_cast<Sprite*>(&r)) {
        sprite->setTintColor(colour);
    } else if (auto* panel = dynamic_cast<Panel*>(&r)) {
        panel->setTintColor(colour);
    } else if (auto* polyline = dynamic_cast<Polyline*>(&r)) {
        polyline->setColour(colour);
    } else if (r.getType() == Kind::Mesh) {
        recolour(r.getModel(), colour);
        r.bumpVersion();
    }
}

// False means the renderable has no material. Setting equal values still returns true but does not
// raise the version, so repeated calls cause no needless change.
bool setMaterialParams(Renderable& r, const glm::vec4& params) {
    if (!r.hasMaterial) return false;
    if (!sameColour(r.materialParams, params)) {
        r.materialParams = params;
        r.bumpVersion();
    }
    return true;
}

// The index is handed on unchecked, so its range is a matter for the kind's own setFrame().
bool setSpriteFrame(Renderable& r, std::int32_t index) {
    if (auto* sprite = dynamic_cast<Sprite*>(&r)) {
        sprite->setFrame(index);
    } else if (auto* panel = dynamic_cast<Panel*>(&r)) {
        panel->setFrame(index);
    } else {
        return false;
    }
    r.prepare();
    return true;
}

// Takes sprites only; a panel is refused here although setSpriteFrame accepts one. The frame must
// be in the list before onTextureChanged() and prepare() run, so that both see it.
bool addSpriteFrame(Renderable& r, const PirnUiSpriteFrame& record) {
    auto* sprite = dynamic_cast<Sprite*>(&r);
    if (!sprite) return false;
    sprite->frames.push_back(frameOf<Sprite::Frame>(record));
    sprite->onTextureChanged();
    sprite->prepare();
    return true;
}

bool setText(Renderable& r, const std::string& value) {
    auto* text = dynamic_cast<Text*>(&r);
    if (!text) return false;
    text->setString(value);
    text->prepare();
    return true;
}

bool setTextColour(Renderable& r, const glm::vec4& colour) {
    auto* text = dynamic_cast<Text*>(&r);
    if (!text) return false;
    text->setFillColor(unitColour(colour));
    text->prepare();
    return true;
}

// Unlike the text setters this does not call prepare(), which happens when the box is next drawn.
bool setBoxInset(Renderable& r, float inset) {
    auto* box = dynamic_cast<Box*>(&r);
    if (!box) return false;
    box->setInset(inset);
    return true;
}

// The result 0 also stands for a renderable that is not a tile map, so it cannot be told apart
// from a cell holding id 0.
std::uint16_t tileAt(const Renderable& r, const Point& cell) {
    const auto* map = dynamic_cast<const TileMap*>(&r);
    return map ? map->getTile(cell) : 0;
}

bool setTile(Renderable& r, const Point& cell, std::uint16_t id) {
    auto* map = dynamic_cast<TileMap*>(&r);
    if (!map) return false;
    map->setTile(cell, id);
    return true;
}

// `cell` is written only on success; after false it still holds the caller's value.
bool tileCoord(const Renderable& r, const Point& p, Point& cell) {
    const auto* map = dynamic_cast<const TileMap*>(&r);
    if (!map) return false;
    cell = map->getTileCoord(p);
    return true;
}

// No copy is made: the pointer leads to the map's own data and must not be used after the map is
// gone. Null means the renderable is not a tile map.
const std::vector<std::uint16_t>* mapData(const Renderable& r) {
    const auto* map = dynamic_cast<const TileMap*>(&r);
    return map ? &map->getMapData() : nullptr;
}

bool setMapData(Renderable& r, const std::vector<std::uint16_t>& ids) {
    auto* map = dynamic_cast<TileMap*>(&r);
    if (!map) return false;
    map->setMapData(ids);
    return true;
}

// One looping frame is enough to loop the whole animation, whichever frame it is. A null `frames`
// gives an animation without keys, whatever `count` says. The definition is finalised once, after
// the last insert.
Animation animationFromFrames(const PirnUiAnimationFrame* frames, std::size_t count) {
    Animation animation;
    for (std::size_t i = 0; frames != nullptr && i < count; ++i) {
        animation.insert(frames[i].time, keyFrame(frames[i]));
        if (frames[i].looping) animation.loop = true;
    }
    animation.finaliseDefinition();
    return animation;
}

// Appending leaves earlier indices valid, but the list may move in memory, so references to its
// elements must not be kept across this call.
std::int32_t addAnimation(Renderable& r, Animation animation) {
    r.animations.push_back(std::move(animation));
    return static_cast<std::int32_t>(r.animations.size() - 1);
}

// Index -1 is refused here, though Renderable::startAnimation would take it as a stop;
// stopAnimation is the call for that.
bool startAnimation(Renderable& r, std::int32_t index, double time) {
    if (!validIndex(r, index)) return false;
    r.startAnimation(index, time, true);
    return true;
}

// The running animation is advanced to `time` once more before it is let go.
void stopAnimation(Renderable& r, double time) { r.startAnimation(-1, time, true); }

// The buffers are moved into a fresh model that replaces the old geometry whole. They are taken by
// value, so a caller that moved them in loses them even when the answer is Refused.
GeometryResult setMeshGeometry(Renderable& r, std::vector<vkr::Vertex> vertices, std::vector<std::uint16_t> indices) {
    if (r.getType() != Kind::Mesh) return Refused;
    vkr::Model model;
    model.vertices = std::move(vertices);
    model.indices = std::move(indices);
    r.setModelGeometry(std::move(model));
    return Set;
}

GeometryResult setPolylinePoints(Renderable& r, std::vector<Polyline::PointStyle> points) {
    auto* polyline = dynamic_cast<Polyline*>(&r);
    if (!polyline) return Refused;
    polyline->setPoints(std::move(points));
    return Set;
}

}  // namespace Orvek::RenderableOps
