/*
 * Turns key frames on a timeline into one pose for a given time. `insert` and `finaliseDefinition`
 * change the definition and mark the flat playback copy stale; `apply` has `played` rebuild that
 * copy, then returns the start pose, a blend from `samplePlayed` or the end pose. `sample` reads
 * the definition map directly and touches no playback state. Both routes meet in `onSegment`,
 * which eases the position within a segment and blends its two key frames.
 * `setDynamicZeroKeyFrame` depends on `dynamicZero`, so it belongs after `finaliseDefinition`.
 */
#include "renderables/Animation.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Orvek {

namespace {

// Key times this close to zero count as a key frame at the start.
constexpr double ZeroKeyTime = 1e-8;

float mix(float a, float b, double e) {
    return static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) * e);
}

Point mix(const Point& a, const Point& b, double e) { return Point(mix(a.x, b.x, e), mix(a.y, b.y, e)); }

glm::vec4 mix(const glm::vec4& a, const glm::vec4& b, double e) {
    return glm::vec4(mix(a.x, b.x, e), mix(a.y, b.y, e), mix(a.z, b.z, e), mix(a.w, b.w, e));
}

Animation::KeyFrame between(const Animation::KeyFrame& a, const Animation::KeyFrame& b, double e) {
    using A = Animation;
    Animation::KeyFrame k;
    // A channel set by only one side still blends, against the other frame's default value. With
    // opacity 0 in `b` alone, `a` supplies its default 1, so e = 0.5 gives 0.5.
    k.channels = a.channels | b.channels;
    k.easing = b.easing;
    if (k.has(A::Position)) k.position = mix(a.position, b.position, e);
    if (k.has(A::Origin)) k.origin = mix(a.origin, b.origin, e);
    if (k.has(A::Rotation)) {
        const double r = a.rotation.radians + (b.rotation.radians - a.rotation.radians) * e;
        // Rounded through float so that rotation carries the same precision as the other blended
        // values.
        k.rotation = Angle(static_cast<double>(static_cast<float>(r)));
    }
    if (k.has(A::Scale)) k.scale = mix(a.scale, b.scale, e);
    if (k.has(A::Colour)) k.colour = mix(a.colour, b.colour, e);
    if (k.has(A::Noise)) {
        // Type and seed cannot be blended, so the earlier frame's values hold until the next key
        // frame is reached.
        k.noiseType = a.noiseType;
        k.noiseSeed = a.noiseSeed;
        k.noiseTimeScale = mix(a.noiseTimeScale, b.noiseTimeScale, e);
        k.noiseOctaves = mix(a.noiseOctaves, b.noiseOctaves, e);
        k.noiseFrequency = mix(a.noiseFrequency, b.noiseFrequency, e);
        k.noisePositionAmplitude = mix(a.noisePositionAmplitude, b.noisePositionAmplitude, e);
        k.noiseScaleAmplitude = mix(a.noiseScaleAmplitude, b.noiseScaleAmplitude, e);
        k.noiseRotationAmplitude = mix(a.noiseRotationAmplitude, b.noiseRotationAmplitude, e);
    }
    if (k.has(A::ShaderParams)) {
        k.shaderParams[0] = mix(a.shaderParams[0], b.shaderParams[0], e);
        k.shaderParams[1] = mix(a.shaderParams[1], b.shaderParams[1], e);
    }
    if (k.has(A::Opacity)) k.opacity = mix(a.opacity, b.opacity, e);
    if (k.has(A::ArcStart)) k.arcStart = mix(a.arcStart, b.arcStart, e);
    return k;
}

// The pose at `x` on the segment from key frame `a` at `ta` to `b` at `tb`, eased by `b`.
Animation::KeyFrame onSegment(double ta, const Animation::KeyFrame& a, double tb, const Animation::KeyFrame& b,
                              double x) {
    // Needs ta < tb, or this divides by zero. Callers pass neighbouring keys of an ordered
    // timeline with distinct times.
    double u = (x - ta) / (tb - ta);
    u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
    return between(a, b, Animation::ease(b.easing, u));
}

}  // namespace

double Animation::ease(std::int32_t easing, double u) {
    switch (easing) {
        case InQuad: return u * u;
        case OutQuad: return u * (2.0 - u);
        // The two halves mirror each other and meet at 0.5: u = 0.25 gives 0.125 and u = 0.75
        // gives 0.875.
        case InOutQuad: return u < 0.5 ? 2.0 * u * u : u * (4.0 - 2.0 * u) - 1.0;
        case InCubic: return u * u * u;
        case OutCubic: return (u - 1.0) * (u - 1.0) * (u - 1.0) + 1.0;
        case InOutCubic: return u < 0.5 ? 4.0 * u * u * u : (u - 1.0) * (2.0 * u - 2.0) * (2.0 * u - 2.0) + 1.0;
        case InQuart: return u * u * u * u;
        // An even power of u - 1 is positive, so it is subtracted from 1; the odd powers of the
        // cubic and quintic forms are negative and are added.
        case OutQuart: return 1.0 - std::pow(u - 1.0, 4.0);
        case InOutQuart: return u < 0.5 ? 8.0 * std::pow(u, 4.0) : 1.0 - 8.0 * std::pow(u - 1.0, 4.0);
        case InQuint: return std::pow(u, 5.0);
        case OutQuint: return std::pow(u - 1.0, 5.0) + 1.0;
        case InOutQuint: return u < 0.5 ? 16.0 * std::pow(u, 5.0) : 16.0 * std::pow(u - 1.0, 5.0) + 1.0;
        default: return u;
    }
}

void Animation::insert(double time, const KeyFrame& frame) {
    if (!std::isfinite(time)) return;
    definition[time] = frame;
    // A key frame of the definition at time 0 takes the place of the dynamic one.
    if (time == 0.0) hasZeroKeyFrame = false;
    framesStale = true;
}

Animation::KeyFrame Animation::sampleFrames(const Frames& map, double x) {
    if (map.empty()) return KeyFrame{};
    const auto first = map.begin();
    const auto last = std::prev(map.end());
    // Written as a negated comparison so that a NaN time also yields the first frame.
    if (map.size() == 1 || !(x > first->first)) return first->second;
    if (x >= last->first) return last->second;
    // The first key later than `x`, so a time exactly on a key starts that key's segment: with
    // keys 0, 1 and 3, x = 1 blends from 1 to 3.
    const auto b = map.upper_bound(x);
    const auto a = std::prev(b);
    return onSegment(a->first, a->second, b->first, b->second, x);
}

void Animation::finaliseDefinition() {
    channels = 0;
    bool hasZero = false;
    for (const auto& [time, frame] : definition) {
        channels |= frame.channels;
        if (std::fabs(time) <= ZeroKeyTime) hasZero = true;
    }
    dynamicZero = !definition.empty() && !hasZero;
    // Drops a zero key frame set earlier; the caller has to set it again for the new definition.
    hasZeroKeyFrame = false;
    framesStale = true;
}

const std::vector<Animation::TimedKeyFrame>& Animation::played() {
    if (!framesStale) return frames;
    // Cleared before the rebuild because `setDynamicZeroKeyFrame`, called below, returns without
    // placing its frame while the flag is set.
    framesStale = false;
    segment = 0;
    frames.clear();
    // One spare place lets the zero key frame go in without a reallocation.
    frames.reserve(definition.size() + 1);
    for (const auto& [time, frame] : definition) frames.push_back({time, frame});
    if (hasZeroKeyFrame) setDynamicZeroKeyFrame(zeroKeyFrame);
    return frames;
}

Animation::KeyFrame Animation::samplePlayed(double elapsed) {
    if (!(elapsed > frames.front().time)) return frames.front().frame;
    const auto inside = [&](std::size_t i) {
        return i + 1 < frames.size() && frames[i].time <= elapsed && elapsed < frames[i + 1].time;
    };
    if (!inside(segment)) {
        if (inside(segment + 1)) {
            ++segment;  // time moved on into the next segment
        } else {
            const auto later = std::upper_bound(frames.begin(), frames.end(), elapsed,
                                                [](double t, const TimedKeyFrame& key) { return t < key.time; });
            // With times 0, 1 and 3 and elapsed 2, `later` is index 2 and the segment is 1. The
            // subtraction cannot wrap, as elapsed is past the first key here.
            segment = static_cast<std::size_t>(later - frames.begin()) - 1;
        }
    }
    const TimedKeyFrame& a = frames[segment];
    const TimedKeyFrame& b = frames[segment + 1];
    return onSegment(a.time, a.frame, b.time, b.frame, elapsed);
}

Animation::KeyFrame Animation::sample(double t) const { return sampleFrames(definition, t); }

Animation::KeyFrame Animation::apply(const double& t) {
    const std::vector<TimedKeyFrame>& keys = played();
    if (keys.empty()) return KeyFrame{};
    // Returns ahead of the end check, so a timeline of one key frame holds its pose and does not
    // call `complete`.
    if (keys.size() == 1) return keys.front().frame;
    const double elapsed = t - startTime;
    // A time that is not a number holds the start pose rather than ending the run.
    if (std::isnan(elapsed) || keys.front().time > elapsed) return keys.front().frame;
    if (elapsed < keys.back().time) return samplePlayed(elapsed);
    // Copied first: the callback may change this animation or its owner.
    const KeyFrame end = keys.back().frame;
    if (!completed) {
        // Set before the call so that a callback which applies this animation again does not run a
        // second time.
        completed = true;
        complete(t);
    }
    if (loop) {
        completed = false;
        // The next run counts from `t`, not from the exact end: a 2 second loop started at 0 and
        // applied at 2.1 restarts at 2.1. This call still returns the end pose.
        startTime = t;
    }
    return end;
}

void Animation::setDynamicZeroKeyFrame(const KeyFrame& frame) {
    if (!dynamicZero) return;
    // `played` passes `zeroKeyFrame` itself, which needs no copy.
    if (&frame != &zeroKeyFrame) zeroKeyFrame = frame;
    hasZeroKeyFrame = true;
    if (framesStale) return;  // placed when the timeline is next built
    const auto at = std::lower_bound(frames.begin(), frames.end(), 0.0,
                                     [](const TimedKeyFrame& key, double t) { return key.time < t; });
    if (at != frames.end() && at->time == 0.0) {
        at->frame = frame;
    } else {
        frames.insert(at, {0.0, frame});
    }
    // An insertion shifts the indices after it, so the remembered segment no longer fits.
    segment = 0;
}

}  // namespace Orvek
