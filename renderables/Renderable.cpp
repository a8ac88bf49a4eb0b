/*
 * Moves mesh geometry from the threads that build it to the draws, and keeps colour, opacity,
 * texture and shader changes visible through version counters. A hand-over gets a number, tries to
 * fill and swap the back buffer in `install`, and is parked by `setModelGeometry` if that is
 * refused; `prepare` retries it for the mesh kind before measuring bounds. Colour and opacity
 * changes end in the virtual recolouring hook, which does nothing here and is left to the kinds.
 */
#include "renderables/Renderable.hpp"

#include <utility>

namespace Orvek {

void recolour(vkr::Model& model, const glm::vec4& colour) {
    if (model.vertices.empty()) return;
    for (vkr::Vertex& v : model.vertices) v.colour = colour;
    model.cacheInvalid = true;
}

Renderable::Renderable(const Type& kind)
    : type(kind), models{std::make_shared<vkr::Model>(), std::make_shared<vkr::Model>()} {
    localBounds = AABB(0.0f, 0.0f, 0.0f, 0.0f);
}

Renderable::~Renderable() = default;

void Renderable::prepare() {
    if (!isMeshKind()) return;
    // Comes before the model is acquired, so the bounds describe geometry installed by this call.
    flushPendingModel();
    // The shared copy also stops the buffer from being refilled while its vertices are read,
    // should another thread swap meanwhile.
    const std::shared_ptr<vkr::Model> model = acquireModel();
    if (model->cacheInvalid || model->indexCacheInvalid || model->cacheDestroy) bumpVersion();
    if (model->vertices.empty()) {
        localBounds = AABB(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    // Starting from the first vertex rather than zero keeps the origin out of the box: (2, 3) and
    // (5, 1) give (2, 1) to (5, 3).
    Point lo(model->vertices.front().position.x, model->vertices.front().position.y);
    Point hi = lo;
    for (const vkr::Vertex& v : model->vertices) {
        const Point p(v.position.x, v.position.y);
        lo = Point::min(lo, p);
        hi = Point::max(hi, p);
    }
    localBounds = AABB(lo, hi);
}

AABB Renderable::getLocalBoundsAABB() const {
    if (!isMeshKind()) return AABB(0.0f, 0.0f, 0.0f, 0.0f);
    return AABB(localBounds.min, localBounds.max);
}

// Calls the base version explicitly, so a kind overriding only the local bounds does not change
// this result; the alignment bounds below do follow the override.
AABB Renderable::getGlobalBoundsAABB() const { return Renderable::getLocalBoundsAABB(); }

AABB Renderable::getContentAlignmentBoundsAABB() const { return getLocalBoundsAABB(); }

void Renderable::onElementBoundsChanged(const AABB&) {}

void Renderable::onElementFillDisabled() {}

std::uint64_t Renderable::getContentVersion() const {
    return baseVersion() + textureVersion();
}

void Renderable::onTextureChanged() {}

void Renderable::applyAnimationDerived(const Animation::KeyFrame&) {}

void Renderable::refreshVertexColorsWithEffectiveOpacity() {}

glm::vec4 Renderable::getBaseColour() const { return glm::vec4(1.0f); }

void Renderable::setTexture(vk::Texture* value) {
    texture = value;
    // An empty watch counts as expired, so `getTexture` returns null after a null is set.
    textureLifetime = value != nullptr ? value->lifetimeWatch() : std::weak_ptr<const int>();
    // Called once both fields are set, so an override already sees the new texture.
    onTextureChanged();
    bumpVersion();
}

void Renderable::setShader(const vk::ShaderHandle& handle) {
    if (!shader) shader = std::make_unique<vk::ShaderHandle>();
    *shader = handle;
    bumpVersion();
    hasCustomShader = true;
}

void Renderable::clearShader() {
    hasCustomShader = false;
    shader.reset();
    bumpVersion();
}

std::shared_ptr<vkr::Model> Renderable::acquireModel() const {
    // Ensures the copy is not taken between the use-count check and the switch of the front index
    // in `install`.
    const std::lock_guard<std::mutex> lock(modelMutex);
    return models[static_cast<std::size_t>(frontModel.load())];
}

// A refused fill is not parked; the caller must try again. True can also mean that newer geometry
// went in first and `fill` never ran.
bool Renderable::tryUpdateModel(const std::function<void(vkr::Model&)>& fill) {
    return install(fill, ++handoverSequence);
}

bool Renderable::install(const std::function<void(vkr::Model&)>& fill, std::uint64_t sequence) {
    std::unique_lock<std::mutex> swapping(swapMutex, std::try_to_lock);
    if (!swapping.owns_lock()) return false;
    std::int32_t back = 0;
    std::shared_ptr<vkr::Model> target;
    {
        const std::lock_guard<std::mutex> lock(modelMutex);
        // Reported as done so that the caller does not park it again: if 5 is parked and 6 goes in
        // directly, the retry of 5 ends here.
        if (sequence < installedSequence) return true;
        back = 1 - frontModel.load();
        // Free means: the array and this copy. use_count() is a relaxed load, so seeing a
        // draw's release of its reference does not yet order this thread after the draw's
        // last read of the buffer; one more copy does, being an acquiring increment that
        // now follows that release.
        target = models[static_cast<std::size_t>(back)];
        if (!target || target.use_count() != 2) return false;
        const std::shared_ptr<vkr::Model> ordered = target;
    }
    // Runs without `modelMutex`, so draws can go on acquiring the front; `swapMutex` keeps other
    // fills out.
    fill(*target);
    target.reset();
    {
        const std::lock_guard<std::mutex> lock(modelMutex);
        frontModel.store(back);
        installedSequence = sequence;
    }
    bumpVersion();
    return true;
}

bool Renderable::swapIn(vkr::Model& source, std::uint64_t sequence) {
    // The source is moved from only inside the fill, so after a refusal it is still whole and can
    // be parked.
    return install(
        [&source](vkr::Model& target) {
            // Must be compared before the moves change the sizes, and against the back buffer
            // being filled, not the front.
            const bool resized =
                target.vertices.size() != source.vertices.size() || target.indices.size() != source.indices.size();
            target.vertices = std::move(source.vertices);
            target.indices = std::move(source.indices);
            target.cacheInvalid = true;
            target.indexCacheInvalid = true;
            target.cacheDestroy = resized;
        },
        sequence);
}

void Renderable::setModelGeometry(vkr::Model&& model) {
    const std::uint64_t sequence = ++handoverSequence;
    if (swapIn(model, sequence)) return;
    park(std::make_unique<vkr::Model>(std::move(model)), sequence);
}

void Renderable::park(std::unique_ptr<vkr::Model> model, std::uint64_t sequence) {
    const std::lock_guard<std::mutex> lock(pendingMutex);
    if (pendingModel && pendingSequence > sequence) return;
    pendingModel = std::move(model);
    pendingSequence = sequence;
}

bool Renderable::flushPendingModel() {
    std::unique_ptr<vkr::Model> taken;
    std::uint64_t sequence = 0;
    {
        const std::lock_guard<std::mutex> lock(pendingMutex);
        // Taking the pointer out leaves null behind, so two threads cannot install the same model,
        // and the lock is released before `swapIn` takes others.
        taken = std::move(pendingModel);
        sequence = pendingSequence;
    }
    if (!taken) return false;
    if (swapIn(*taken, sequence)) return true;
    // Keeps its old number, so a model parked in the meantime with a higher one wins.
    park(std::move(taken), sequence);
    return false;
}

void Renderable::changeColour(glm::vec4& target, const glm::vec4& value, std::uint64_t& contentVersion) {
    if (sameColour(value, target)) return;
    target = value;
    ++contentVersion;
    refreshVertexColorsWithEffectiveOpacity();
    // Makes the next `refreshOpacity` recolour again, since −1 differs from an ordinary opacity.
    appliedOpacity = -1.0f;
}

void Renderable::applyColourChannels(const Animation::KeyFrame& frame, glm::vec4& target,
                                     std::uint64_t& contentVersion, bool countAlways) {
    if (frame.has(Animation::Colour)) {
        if (countAlways || !sameColour(frame.colour, target)) {
            target = frame.colour;
            ++contentVersion;
        }
        appliedOpacity = -1.0f;
    }
    if (frame.has(Animation::ShaderParams)) {
        hasShaderParams = true;
        shaderParams[0] = frame.shaderParams[0];
        shaderParams[1] = frame.shaderParams[1];
        // Shader parameters count in the base version, not in `contentVersion`, and need no
        // recolouring.
        bumpVersion();
    }
    // One recolour serves both channels.
    if (frame.has(Animation::Colour) || frame.has(Animation::Opacity)) refreshVertexColorsWithEffectiveOpacity();
}

void Renderable::refreshOpacity() {
    const float effective = effectiveOpacity();
    // A NaN on either side counts as a change.
    if (!(effective == appliedOpacity)) {
        refreshVertexColorsWithEffectiveOpacity();
        appliedOpacity = effective;
    }
}

}  // namespace Orvek
