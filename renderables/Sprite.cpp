/*
 * Keeps a four-corner quad in step with the current frame, the tint and the texture. Changes of
 * frame or texture only mark the sprite dirty, and prepare() rebuilds the quad once a texture is
 * there; a change of opacity can rewrite the four vertex colours alone. The content version lets a
 * reader see that something changed.
 */
#include "renderables/Sprite.hpp"

#include <algorithm>


namespace Orvek {

namespace {

const AABB EmptyBox(0.0f, 0.0f, 0.0f, 0.0f);
const glm::vec4 White(1.0f);

}  // namespace

Sprite::Sprite() : Renderable(Type::Sprite) {}

const Sprite::Frame* Sprite::current() const {
    // An index past the list shows the first frame, the same one prepare() falls back to.
    if (frames.empty()) return nullptr;
    return currentFrame < frames.size() ? &frames[currentFrame] : &frames.front();
}

void Sprite::setFrame(const int& index) {
    // A negative index wraps: -1 becomes 4294967295, past the list, and so ends at the first
    // frame.
    const auto next = static_cast<std::uint32_t>(index);
    if (next == currentFrame) return;
    ++contentVersion;
    currentFrame = next;
    dirty = true;
}

void Sprite::setTintColor(const glm::vec4& value) { changeColour(tint, value, contentVersion); }

const AABB& Sprite::getTextureRect() const {
    const Frame* frame = current();
    return frame != nullptr ? frame->aabb : EmptyBox;
}

const glm::vec4& Sprite::getColor() const {
    const Frame* frame = current();
    return frame != nullptr ? frame->colour : White;
}

AABB Sprite::getLocalBoundsAABB() const {
    const Frame* frame = current();
    if (frame == nullptr) return EmptyBox;
    const Point corner = anchorAtFrameOrigin ? -frame->origin : Point();
    return AABB(corner, corner + frame->size.abs());
}

// A sum, so a step of either counter changes it.
std::uint64_t Sprite::getContentVersion() const { return contentVersion + textureVersion(); }

glm::vec4 Sprite::getBaseColour() const {
    const Frame* frame = current();
    return frame != nullptr ? frame->colour * tint : White;
}

void Sprite::refreshVertexColorsWithEffectiveOpacity() {
    if (frames.empty()) return;
    vkr::Model& model = getModel();
    if (model.vertices.empty()) return;
    glm::vec4 colour = getBaseColour();
    colour.a *= effectiveOpacity();
    const std::size_t count = std::min<std::size_t>(model.vertices.size(), 4);
    for (std::size_t i = 0; i < count; ++i) model.vertices[i].colour = colour;
    model.cacheInvalid = true;
}

void Sprite::applyAnimationDerived(const Animation::KeyFrame& frame) {
    applyColourChannels(frame, tint, contentVersion, true);
}

void Sprite::prepare() {
    const vk::Texture* texture = getTexture();
    // Without a texture the flag stays set, so the quad is built on the first call after one
    // arrives.
    if (!dirty || texture == nullptr) return;
    const Point size = texture->getSize();
    if (frames.empty()) {
        frames.push_back(Frame{size, Point(), AABB(Point(), size), White});
        currentFrame = 0;
    }
    if (currentFrame >= frames.size()) currentFrame = 0;
    dirty = false;

    vkr::Model& model = getModel();
    model.vertices.resize(4);
    model.indices.assign({0, 1, 2, 2, 3, 0});
    textureSize = size;

    Frame& frame = frames[currentFrame];
    // The size filled in is written into the frame itself and so stays when a texture of another
    // size follows.
    if (frame.size.x <= 0.0f || frame.size.y <= 0.0f) frame.size = size;
    if (frame.aabb.size.x <= 0.0f || frame.aabb.size.y <= 0.0f) frame.aabb = AABB(Point(), size);
    if (useFrameOrigin) setOrigin(Point(frame.origin.x, frame.origin.y));

    glm::vec4 colour = frame.colour * tint;
    colour.a *= effectiveOpacity();
    const float tw = size.x, th = size.y;
    const AABB& r = frame.aabb;
    // Anchored with origin (8, 8) and size (16, 16) the quad runs from (-8, -8) to (8, 8); texture
    // coordinates are pixels over texture size, so 32 of 128 gives 0.25.
    const Point low = anchorAtFrameOrigin ? -frame.origin : Point();
    const Point high = low + frame.size;
    model.vertices[0] = {glm::vec3(low.x, low.y, 0.0f), colour, glm::vec2(r.min.x / tw, r.min.y / th)};
    model.vertices[1] = {glm::vec3(high.x, low.y, 0.0f), colour, glm::vec2(r.max.x / tw, r.min.y / th)};
    model.vertices[2] = {glm::vec3(high.x, high.y, 0.0f), colour, glm::vec2(r.max.x / tw, r.max.y / th)};
    model.vertices[3] = {glm::vec3(low.x, high.y, 0.0f), colour, glm::vec2(r.min.x / tw, r.max.y / th)};
    appliedOpacity = -1.0f;
    model.cacheInvalid = true;
}

}  // namespace Orvek
