/*
 * Turns the current frame, the tint and the four edges into a mesh of one or nine quads. Changing
 * the frame index or the element's size marks the panel dirty, and the next prepare() rebuilds the
 * mesh; changed edges are rebuilt within the setter itself. A build first fills in whatever the
 * frame lacks, then sets the pivot, then lets the builder for the panel's kind write its quads.
 * Those changes also step contentVersion, which getContentVersion() reports together with the
 * texture's own version.
 */
#include "renderables/Panel.hpp"

#include <cmath>


namespace Orvek {

namespace {

// Side of the square used when there is neither a texture nor a usable frame size to measure.
constexpr float DefaultSide = 64.0f;

// A NaN fails both comparisons and so does not count as a fraction.
bool fraction(float v) { return v >= 0.0f && v <= 1.0f; }

// Writes quad q of the mesh: corners top-left, top-right, bottom-right, bottom-left.
void writeQuad(vkr::Model& model, std::size_t q, const glm::vec4& colour, float x0, float y0, float x1, float y1,
               float u0, float v0, float u1, float v1) {
    // The model must already hold 4 vertices and 6 indices for quads 0 to q; sizedModel() provides
    // them.
    vkr::Vertex* v = &model.vertices[q * 4];
    v[0] = {glm::vec3(x0, y0, 0.0f), colour, glm::vec2(u0, v0)};
    v[1] = {glm::vec3(x1, y0, 0.0f), colour, glm::vec2(u1, v0)};
    v[2] = {glm::vec3(x1, y1, 0.0f), colour, glm::vec2(u1, v1)};
    v[3] = {glm::vec3(x0, y1, 0.0f), colour, glm::vec2(u0, v1)};
    // Two triangles share the diagonal from top-left to bottom-right: quad 1 gets indices 4, 5, 6
    // and 6, 7, 4.
    const auto k = static_cast<std::uint16_t>(q * 4);
    std::uint16_t* i = &model.indices[q * 6];
    i[0] = k;
    i[1] = static_cast<std::uint16_t>(k + 1);
    i[2] = static_cast<std::uint16_t>(k + 2);
    i[3] = static_cast<std::uint16_t>(k + 2);
    i[4] = static_cast<std::uint16_t>(k + 3);
    i[5] = k;
}

}  // namespace

Panel::Panel(Type kind) : Renderable(Renderable::Type::Panel), panelType(kind) {}

const Panel::Frame* Panel::current() const {
    if (frames.empty()) return nullptr;
    return currentFrame < frames.size() ? &frames[currentFrame] : &frames.front();
}

void Panel::setFrame(const int& index) {
    // A negative index wraps to a huge unsigned value, -1 to 4294967295; current() then falls back
    // to frame 0, and the next build resets the stored index to 0.
    const auto next = static_cast<std::uint32_t>(index);
    if (next == currentFrame) return;
    currentFrame = next;
    ++contentVersion;
    dirty = true;
}

void Panel::setTintColor(const glm::vec4& value) { changeColour(tint, value, contentVersion); }

void Panel::setEdge(const unsigned& top, const unsigned& right, const unsigned& bottom, const unsigned& left) {
    const bool changed = top != edgeTop || right != edgeRight || bottom != edgeBottom || left != edgeLeft;
    edgeTop = top;
    edgeRight = right;
    edgeBottom = bottom;
    edgeLeft = left;
    if (!changed) return;
    // prepare() skips a panel that is not dirty, so the flag has to go up before the call.
    dirty = true;
    prepare();
    ++contentVersion;
}

void Panel::onElementBoundsChanged(const AABB& box) {
    Frame* frame = current();
    // The size is kept in the frame itself, so with an empty list there is nowhere to store it.
    if (frame == nullptr) return;
    Point size = box.size;
    // Validated before the comparison, so that it is compared in the same form in which it would
    // be stored.
    size.validate();
    if (size == frame->size) return;
    frame->size = size;
    ++contentVersion;
    dirty = true;
}

AABB Panel::getLocalBoundsAABB() const {
    const Frame* frame = current();
    return frame != nullptr ? AABB(Point(), frame->size) : AABB(0.0f, 0.0f, 0.0f, 0.0f);
}

std::uint64_t Panel::getContentVersion() const { return contentVersion + textureVersion(); }

glm::vec4 Panel::getBaseColour() const {
    const Frame* frame = current();
    // Multiplied per component: a frame alpha of 0.5 under a tint alpha of 0.5 gives 0.25.
    return frame != nullptr ? frame->colour * tint : glm::vec4(1.0f);
}

glm::vec4 Panel::vertexColour() const {
    glm::vec4 c = getBaseColour();
    // Opacity scales alpha alone and is left out of getBaseColour(), so callers of that method see
    // the colour before fading.
    c.a *= effectiveOpacity();
    return c;
}

void Panel::refreshVertexColorsWithEffectiveOpacity() {
    if (frames.empty()) return;
    recolour(getModel(), vertexColour());
}

void Panel::applyAnimationDerived(const Animation::KeyFrame& frame) {
    applyColourChannels(frame, tint, contentVersion, false);
}

void Panel::prepare() {
    if (dirty) build();
}

void Panel::build() {
    // Cleared up front, so that the early return for other kinds below does not cause a rebuild on
    // each prepare().
    dirty = false;
    const vk::Texture* texture = getTexture();
    if (frames.empty()) {
        const Point size = texture != nullptr ? texture->getSize() : Point(DefaultSide, DefaultSide);
        // An empty list gets one white frame showing the whole texture: a 256 by 128 texture gives
        // a panel of that size.
        frames.push_back(Frame{size, Point(), AABB(Point(), size), glm::vec4(1.0f)});
        currentFrame = 0;
    } else if (currentFrame >= frames.size()) {
        currentFrame = 0;
    }
    Frame& frame = frames[currentFrame];
    // An empty region becomes the whole texture, else the frame's own size, else the default
    // square. The result is written into the frame, so later builds start from it.
    if (frame.aabb.size.x <= 0.0f || frame.aabb.size.y <= 0.0f) {
        if (texture != nullptr) {
            frame.aabb = AABB(Point(), texture->getSize());
        } else if (frame.size.x > 0.0f && frame.size.y > 0.0f) {
            frame.aabb = AABB(Point(), frame.size);
        } else {
            frame.aabb = AABB(0.0f, 0.0f, DefaultSide, DefaultSide);
        }
    }
    Point pivot = frame.origin;
    // An origin of (0.5, 0.5) on a 200 by 100 frame becomes (100, 50). With (10, 0.5) one
    // component is outside the range, so both are taken as local units.
    if (fraction(pivot.x) && fraction(pivot.y)) pivot = Point(pivot.x * frame.size.x, pivot.y * frame.size.y);
    setOrigin(pivot);

    // The builders divide by this size; 1 by 1 keeps the region's values unchanged when there is
    // no texture.
    const Point texSize = texture != nullptr ? texture->getSize() : Point(1.0f, 1.0f);
    switch (panelType) {
        case Type::Stretched: textureSize = texSize; buildStretched(frame, texSize); break;
        case Type::Sliced: textureSize = texSize; buildSliced(frame, texSize); break;
        case Type::Cover: textureSize = texSize; buildCover(frame, texSize); break;
        default: return;
    }
    vkr::Model& model = getModel();
    model.cacheInvalid = true;
    model.indexCacheInvalid = true;
}

vkr::Model& Panel::sizedModel(std::size_t quads) {
    vkr::Model& model = getModel();
    // Resizing to the count already held allocates nothing, so rebuilding the same kind reuses the
    // arrays.
    model.vertices.resize(quads * 4);
    model.indices.resize(quads * 6);
    return model;
}

void Panel::buildStretched(const Frame& f, const Point& t) {
    vkr::Model& model = sizedModel(1);
    writeQuad(model, 0, vertexColour(), 0.0f, 0.0f, f.size.x, f.size.y, f.aabb.min.x / t.x, f.aabb.min.y / t.y,
              f.aabb.max.x / t.x, f.aabb.max.y / t.y);
}

void Panel::buildSliced(const Frame& f, const Point& t) {
    vkr::Model& model = sizedModel(9);
    const float L = static_cast<float>(edgeLeft), T = static_cast<float>(edgeTop);
    const float R = static_cast<float>(edgeRight), B = static_cast<float>(edgeBottom);
    const float W = f.size.x, H = f.size.y;
    // Corners keep their size while the middle stretches: a width of 100 with left and right edges
    // of 10 gives columns at 0, 10, 90 and 100.
    const float xs[4] = {0.0f, L, W - R, W};
    const float ys[4] = {0.0f, T, H - B, H};
    // Whole texture pixels; std::trunc keeps any float defined where an integer cast would not.
    const float w = std::trunc(f.aabb.max.x - f.aabb.min.x);
    const float h = std::trunc(f.aabb.max.y - f.aabb.min.y);
    float us[4], vs[4];
    us[0] = std::trunc(f.aabb.min.x);
    us[1] = us[0] + L;
    // The middle takes what the edges leave: a region 32 pixels wide from 0 with edges of 10 gives
    // 0, 10, 22 and 32.
    us[2] = us[1] + (w - L - R);
    us[3] = us[2] + R;
    vs[0] = std::trunc(f.aabb.min.y);
    vs[1] = vs[0] + T;
    vs[2] = vs[1] + (h - T - B);
    vs[3] = vs[2] + B;
    const glm::vec4 colour = vertexColour();
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            writeQuad(model, r * 3 + c, colour, xs[c], ys[r], xs[c + 1], ys[r + 1], us[c] / t.x, vs[r] / t.y,
                      us[c + 1] / t.x, vs[r + 1] / t.y);
        }
    }
}

void Panel::buildCover(const Frame& f, const Point& t) {
    vkr::Model& model = sizedModel(1);
    const float L = static_cast<float>(edgeLeft), T = static_cast<float>(edgeTop);
    const float R = static_cast<float>(edgeRight), B = static_cast<float>(edgeBottom);
    const float W = f.size.x, H = f.size.y;
    const float rw = f.aabb.max.x - f.aabb.min.x, rh = f.aabb.max.y - f.aabb.min.y;
    // The region loses the same share as the panel: a left edge of 20 on a width of 200 is a
    // tenth, so a region 50 pixels wide from 0 starts at pixel 5.
    const float u0 = (f.aabb.min.x + L / W * rw) / t.x;
    const float u1 = (f.aabb.max.x - R / W * rw) / t.x;
    const float v0 = (f.aabb.min.y + T / H * rh) / t.y;
    const float v1 = (f.aabb.max.y - B / H * rh) / t.y;
    writeQuad(model, 0, vertexColour(), L, T, W - R, H - B, u0, v0, u1, v1);
}

}  // namespace Orvek
