/*
 * Keeps one emitter's settings and requests behind a mutex and passes copies of them to a sink at
 * draw time. Setters store their value and step emitterVersion under the same lock, so a reader
 * sees the change and its version together. animate() also steps the version while particles may
 * be moving, although no setting changed. sampleShape() stands apart from this state: it works out
 * a particle's start position and heading from its arguments alone.
 */
#include "renderables/ParticleEmitter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Orvek {

// Counting starts at 1, and the atomic step gives emitters created on different threads different
// ids.
std::atomic<std::uint64_t> ParticleEmitter::nextEmitterId{1};

namespace {

float unit(float u) { return u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f; }  // NaN gives 0

bool finite(const ParticleFrame& f) {
    return std::isfinite(f.minX) && std::isfinite(f.minY) && std::isfinite(f.maxX) && std::isfinite(f.maxY);
}

// Walks `d` clockwise around a w × h rectangle centred on the origin, from its top-left corner.
glm::vec2 aroundEdge(float w, float h, float d) {
    // On a 4 by 2 rectangle, d = 5 uses up the top side and goes 1 down the right one, to (2, 0);
    // the full length of 12 ends back at the top-left corner.
    if (d < w) return {-w / 2.0f + d, -h / 2.0f};
    d -= w;
    if (d < h) return {w / 2.0f, -h / 2.0f + d};
    d -= h;
    if (d < w) return {w / 2.0f - d, h / 2.0f};
    d -= w;
    return {-w / 2.0f, h / 2.0f - d};
}

}  // namespace

ParticleEmitter::ParticleEmitter(ParticleChannel channel)
    : Renderable(Type::ParticleEmitter), emitterId(nextEmitterId.fetch_add(1)) {
    config.channel = channel;
}

void ParticleEmitter::start() {
    const std::lock_guard<std::mutex> lock(mutex);
    running = true;
    ++emitterVersion;
}

void ParticleEmitter::stop() {
    const std::lock_guard<std::mutex> lock(mutex);
    running = false;
    ++emitterVersion;
}

bool ParticleEmitter::isRunning() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return running;
}

void ParticleEmitter::burst(unsigned count) {
    // Returning before the serial steps keeps an empty request from looking like a new burst.
    if (count == 0) return;
    const std::lock_guard<std::mutex> lock(mutex);
    ++burstSerial;
    ++emitterVersion;
    // The count stays stored after a snapshot has taken it, so a new burst is told by its serial
    // and not by a count above zero.
    burstCount = std::min<unsigned>(count, ParticleMaxBurst);
}

void ParticleEmitter::clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    ++clearSerial;
    ++emitterVersion;
}

void ParticleEmitter::setTextureAsset(std::string path) {
    const std::lock_guard<std::mutex> lock(mutex);
    textureAsset = std::move(path);
    ++emitterVersion;
}

void ParticleEmitter::clearTextureAsset() {
    const std::lock_guard<std::mutex> lock(mutex);
    textureAsset.clear();
    ++emitterVersion;
}

void ParticleEmitter::setFrames(std::vector<ParticleFrame> list, ParticleFrameMode mode, unsigned rate) {
    for (ParticleFrame& frame : list) {
        // A bad frame is replaced, not removed, so the frames after it keep their indices. This
        // runs on the caller's list before the lock is taken.
        if (!finite(frame)) frame = ParticleFrame{};
    }
    const std::lock_guard<std::mutex> lock(mutex);
    frames = std::move(list);
    frameMode = mode;
    frameRate = rate;
    ++emitterVersion;
}

ParticleVisualConfig ParticleEmitter::getVisualConfig() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return ParticleVisualConfig{textureAsset, frames, frameMode, frameRate};
}

void ParticleEmitter::setConfig(const ParticleEmitterConfig& value) {
    const std::lock_guard<std::mutex> lock(mutex);
    // The whole configuration is replaced, and getConfig() returns the validated values, which
    // need not equal those passed in.
    config = validateConfig(value);
    ++emitterVersion;
}

ParticleEmitterConfig ParticleEmitter::getConfig() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return config;
}

std::uint64_t ParticleEmitter::getContentVersion() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return emitterVersion;
}

void ParticleEmitter::animate(const double& time) {
    // Called before locking because the mutex is not recursive: a call from the base back into a
    // locking method here would deadlock.
    Renderable::animate(time);
    const std::lock_guard<std::mutex> lock(mutex);
    currentTime = time;
    if (running) {
        ++emitterVersion;
        lastRunningTime = time;
    } else if (lastRunningTime >= 0.0 && time <= lastRunningTime + static_cast<double>(config.lifetime.y)) {
        // Particles of the last run may still be alive.
        ++emitterVersion;
    }
}

ParticleEmitterSubmission ParticleEmitter::snapshot(const glm::mat4& world) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return ParticleEmitterSubmission{emitterId, world,   config,      textureAsset, frames,     frameMode,
                                     frameRate, running, burstSerial, burstCount,   clearSerial};
}

void ParticleEmitter::submitTo(ParticleSubmissionSink& sink, const glm::mat4& parent) const {
    if (!enabled) return;
    // Applied to a point from right to left: animation first, then the emitter's own transform,
    // then the parent.
    const glm::mat4 world = parent * getTransform() * animationTransformable.getTransform();
    sink.submitParticleEmitter(snapshot(world));
}

ParticleEmitter::Birth ParticleEmitter::sampleShape(const ParticleShapeConfig& shape, const glm::vec2& fallback,
                                                    float u1, float u2, float u3) {
    u1 = unit(u1);
    u2 = unit(u2);
    u3 = unit(u3);
    const float w = shape.size.x, h = shape.size.y;
    glm::vec2 p(0.0f);
    glm::vec2 radial(0.0f);
    bool hasRadial = false;
    switch (shape.type) {
        // One random number drives both axes, so births lie on the diagonal from (-w/2, -h/2) to
        // (w/2, h/2).
        case 1: p = {w * (u1 - 0.5f), h * (u1 - 0.5f)}; break;
        case 2: p = {w * (u1 - 0.5f), h * (u2 - 0.5f)}; break;
        case 3: {
            // The floor keeps the perimeter above zero, and std::fmax also picks it when a side is
            // NaN. Scaling u1 by the perimeter spreads births evenly along its length.
            const float ew = std::fmax(w, 1e-6f), eh = std::fmax(h, 1e-6f);
            p = aroundEdge(ew, eh, 2.0f * (ew + eh) * u1);
            break;
        }
        case 4:
        case 5: {
            const float a = u1 * shape.arc + shape.arcStart;
            // Here the size holds radii, not full sides. The square root spreads births evenly
            // over the area: with innerRadius 0, u2 = 0.25 gives k = 0.5, the inner half of the
            // radius holding a quarter of the area. Type 5 stays on the rim.
            const float k =
                shape.type == 5 ? 1.0f : std::sqrt(shape.innerRadius * shape.innerRadius * (1.0f - u2) + u2);
            p = {w * std::cos(a) * k, h * std::sin(a) * k};
            // Taken from the angle and not from the position, so it exists even where the size or
            // k is zero.
            radial = {std::cos(a), std::sin(a)};
            hasRadial = true;
            break;
        }
        default: break;
    }
    Birth birth;
    // u2 and u3 are used again here, mapped from 0..1 to -1..1: a jitter of 4 with u2 = 0.75 moves
    // the birth by +2.
    birth.position = shape.offset + p +
                     glm::vec2(shape.positionJitter.x * (2.0f * u2 - 1.0f), shape.positionJitter.y * (2.0f * u3 - 1.0f));
    if (!hasRadial) {
        // Shapes without an angle point away from their centre, jitter included. Closer than 1e-4
        // to the centre there is no usable direction, and the fallback applies.
        const glm::vec2 away = birth.position - shape.offset;
        const float lengthSquared = away.x * away.x + away.y * away.y;
        if (lengthSquared > 1e-8f) {
            radial = away / std::sqrt(lengthSquared);
            hasRadial = true;
        }
    }
    const float radialSquared = radial.x * radial.x + radial.y * radial.y;
    // Written as a negated comparison so that a NaN length also takes the fallback.
    if (shape.direction == 0 || !hasRadial || !(radialSquared > 1e-8f)) {
        birth.direction = fallback;
        return birth;
    }
    const glm::vec2 r = radial / std::sqrt(radialSquared);
    switch (shape.direction) {
        case 1: birth.direction = r; break;
        case 2: birth.direction = -r; break;
        // Directions 3 and 4 are opposite quarter turns: for r = (1, 0) they give (0, -1) and (0,
        // 1).
        case 3: birth.direction = {r.y, -r.x}; break;
        case 4: birth.direction = {-r.y, r.x}; break;
        default: birth.direction = fallback; break;
    }
    return birth;
}

}  // namespace Orvek
