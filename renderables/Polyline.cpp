/*
 * Turns a list of styled points into a stroke mesh in stages, so that a frame repeats only the
 * work its changes call for. Setters store state under the mutex and step stateVersion;
 * updateGeometry() folds that version and the matrices into a key and compares it with those of
 * the earlier stages. A new key rebuilds the stroke, a new key or opacity makes a fresh faded
 * copy, and that copy is then offered to the model. If the model does not take it, the copy waits
 * for the next call.
 */
#include "renderables/Polyline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Orvek {

namespace {

float nonNegative(float value) { return value > 0.0f ? value : 0.0f; }  // NaN gives 0

// Exact element-wise equality: no tolerance, 0.0 equals -0.0, a NaN differs.
bool matrixEqual(const glm::mat4& a, const glm::mat4& b) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // A NaN makes a matrix differ even from its own copy, so a key containing one counts
            // as changed.
            if (!(a[c][r] == b[c][r])) return false;
        }
    }
    return true;
}

glm::mat4 withoutTranslation(glm::mat4 m) {
    // glm stores matrices by column, so column 3 holds the translation.
    m[3][0] = 0.0f;
    m[3][1] = 0.0f;
    m[3][2] = 0.0f;
    return m;
}

}  // namespace

Polyline::Polyline(float strokeWidth, const glm::vec4& strokeColour, WidthSpace space)
    : Renderable(Type::Polyline), width(nonNegative(strokeWidth)), colour(strokeColour), widthSpace(space) {
    bounds = AABB(0.0f, 0.0f, 0.0f, 0.0f);
}

void Polyline::setPoints(std::vector<PointStyle> list) {
    // Points past the limit are dropped from the end of the list.
    if (list.size() > MaxPoints) list.resize(MaxPoints);
    AABB box(0.0f, 0.0f, 0.0f, 0.0f);
    bool world = false;
    if (!list.empty()) {
        // Starting from the first point keeps the origin out of the box: (5, 5) and (8, 9) give
        // exactly that span. Only positions count, not the stroke width.
        Point lo = list.front().position;
        Point hi = lo;
        for (const PointStyle& p : list) {
            lo = Point::min(lo, p.position);
            hi = Point::max(hi, p.position);
            world = world || p.space == 1;
        }
        box = AABB(lo, hi);
    }
    // The scan above needs no lock because it reads only the argument. The fields below change
    // together, so a snapshot cannot pair new points with old bounds flags.
    const std::lock_guard<std::mutex> lock(mutex);
    points = std::move(list);
    bounds = box;
    hasWorldPoints = world;
    ++stateVersion;
}

void Polyline::setWorldOrigin(const Point& origin) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (origin.x == worldOrigin.x && origin.y == worldOrigin.y) return;
    worldOrigin = origin;
    // Without world points the origin does not affect the stroke, so it is stored without forcing
    // a rebuild; a later setPoints() steps the version anyway.
    if (hasWorldPoints) ++stateVersion;
}

void Polyline::setWidth(float value) {
    const std::lock_guard<std::mutex> lock(mutex);
    width = nonNegative(value);
    ++stateVersion;
}

void Polyline::setColour(const glm::vec4& value) {
    const std::lock_guard<std::mutex> lock(mutex);
    colour = value;
    ++stateVersion;
}

void Polyline::setWidthSpace(WidthSpace value) {
    const std::lock_guard<std::mutex> lock(mutex);
    widthSpace = value;
    ++stateVersion;
}

float Polyline::getWidth() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return width;
}

glm::vec4 Polyline::getColour() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return colour;
}

Polyline::WidthSpace Polyline::getWidthSpace() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return widthSpace;
}

Polyline::Snapshot Polyline::snapshot() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return Snapshot{points, worldOrigin, width, colour, widthSpace, stateVersion, hasWorldPoints};
}

// Lets updateGeometry() test for changes without copying the point list, as snapshot() does.
Polyline::StateHeader Polyline::stateHeader() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return StateHeader{widthSpace, stateVersion, hasWorldPoints};
}

std::uint64_t Polyline::getGeometryRevision() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return geometryRevision;
}

AABB Polyline::getLocalBoundsAABB() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return AABB(bounds.min, bounds.max);
}

std::uint64_t Polyline::getContentVersion() const {
    std::uint64_t sum = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Both counters only go up. geometryRevision covers meshes rebuilt because the view or
        // opacity changed, which stateVersion does not show. The block ends the lock before
        // textureVersion() is called.
        sum = geometryRevision + stateVersion;
    }
    return sum + textureVersion();
}

bool Polyline::geometryKeyEqual(const GeometryKey& a, const GeometryKey& b) {
    return a.version == b.version && a.widthSpace == b.widthSpace && a.viewportWidth == b.viewportWidth &&
           a.viewportHeight == b.viewportHeight && matrixEqual(a.viewMatrix, b.viewMatrix) &&
           matrixEqual(a.modelMatrix, b.modelMatrix) && matrixEqual(a.projectionMatrix, b.projectionMatrix);
}

Polyline::GeometryKey Polyline::makeKey(const StateHeader& header, std::int32_t logicalWidth,
                                        std::int32_t logicalHeight, const glm::mat4& parent, const glm::mat4& model,
                                        const glm::mat4& projection) const {
    GeometryKey key;
    key.version = header.version;
    key.widthSpace = static_cast<std::int32_t>(header.widthSpace);
    // A width in screen space depends on the full view, so any camera movement or viewport change
    // gives a new key. Otherwise panning the parent from x = 0 to x = 50 leaves the key equal,
    // while zoom or rotation still changes it.
    if (header.widthSpace == WidthSpace::Screen) {
        key.viewMatrix = parent;
        key.modelMatrix = model;
        key.projectionMatrix = projection;
        key.viewportWidth = std::max(logicalWidth, 1);
        key.viewportHeight = std::max(logicalHeight, 1);
    } else {
        key.viewMatrix = withoutTranslation(parent);
        // World points are placed independently of the model's position, so with them a move of
        // the model has to change the key.
        key.modelMatrix = header.hasWorldPoints ? model : withoutTranslation(model);
        key.projectionMatrix = glm::mat4(1.0f);
    }
    return key;
}

void Polyline::updateGeometry(std::int32_t logicalWidth, std::int32_t logicalHeight, const glm::mat4& parent,
                              const glm::mat4& projection) {
    const StateHeader header = stateHeader();
    const glm::mat4 model = getTransform() * animationTransformable.getTransform();
    const float opacityNow = effectiveOpacity();
    const GeometryKey key = makeKey(header, logicalWidth, logicalHeight, parent, model, projection);

    // Opacity stays outside the key: a fade needs new vertex alphas but not a new stroke.
    if (appliedValid && geometryKeyEqual(key, appliedKey) && opacityNow == appliedStrokeOpacity) return;
    if (!builtValid || !geometryKeyEqual(key, builtKey)) {
        const Snapshot state = snapshot();
        // Changed in between: leave every stage alone and try again next frame.
        if (state.version != header.version) return;
        buildStroke(state, key, parent, model, projection);
        builtKey = key;
        builtValid = true;
    }
    if (!pendingValid || !geometryKeyEqual(key, pendingKey) || !(opacityNow == pendingOpacity)) {
        // Fading starts from the unfaded vertices each time, so going from 0.5 to 0.25 gives 0.25
        // and not 0.125.
        pendingVertices = builtVertices;
        for (vkr::Vertex& v : pendingVertices) v.colour.a *= opacityNow;
        pendingKey = key;
        pendingOpacity = opacityNow;
        pendingValid = true;
    }
    const bool installed = tryUpdateModel([this](vkr::Model& mesh) {
        // Compared before the move below, which changes the mesh's vertex count.
        const bool resized =
            mesh.vertices.size() != pendingVertices.size() || mesh.indices.size() != builtIndices.size();
        mesh.vertices = std::move(pendingVertices);
        pendingVertices.clear();
        // The index list is kept when the count matches, which relies on equal counts meaning
        // equal indices. It is copied and not moved because later fades compare against
        // builtIndices again.
        if (mesh.indices.size() != builtIndices.size()) {
            mesh.indices = builtIndices;
            mesh.indexCacheInvalid = true;
        }
        // Combined with the old value so that a request already standing is not lost.
        mesh.cacheDestroy = mesh.cacheDestroy || resized;
        mesh.cacheInvalid = true;
    });
    // pendingValid stays set, so the next call with the same key and opacity goes straight to the
    // install.
    if (!installed) return;
    appliedKey = key;
    appliedStrokeOpacity = opacityNow;
    appliedValid = true;
    // The install moved the vertices out, so the pending copy must not be offered again.
    pendingValid = false;
    // The lock covers only the revision. The built, pending and applied fields are used without
    // it, so two threads must not run this method on one polyline at once.
    const std::lock_guard<std::mutex> lock(mutex);
    ++geometryRevision;
}

}  // namespace Orvek
