/*
 * Computes a 2-D view in two stages: starters only rewrite tween keys or the active animation
 * index, and the per-pass update turns them into position, frame, rotation and matrix. The tweens
 * supply the base view, the active animation modifies it, and noise is applied last. The
 * coordinate conversions read the results of the latest pass, so a move shows in them only after
 * the next update.
 */
#include "compositor/Camera.hpp"

#include <cmath>

#include "renderables/AnimationNoise.hpp"

namespace Game {

namespace {

using Orvek::Animation;

Point times(const Point& a, const Point& b) { return Point(a.x * b.x, a.y * b.y); }

// The tween keys hold their times as 32-bit floats.
float narrow(double value) { return static_cast<float>(value); }

}  // namespace

void Camera::Tween::begin(double now, Point value, float duration) {
    value.validate();
    // The eased value becomes the new start, so a call at 40 on the way from 0 to 100 continues
    // from 40.
    start = {current.value, narrow(now)};
    target = {value, narrow(static_cast<double>(duration) + now)};
    // Equal key times make the tween idle, so advance would never reach the target; the value is
    // therefore put in force here.
    if (duration == 0.0f) current = {value, narrow(now)};
}

void Camera::Tween::advance(double time) {
    if (!running()) return;
    // The share of the way still to go: 1 at the start, 0 at the end.
    const float r = narrow(static_cast<double>(target.time) - time) / (target.time - start.time);
    const double rr = r;
    // Quadratic ease-in-out on the remaining share. From 0 to 100 with a quarter of the time gone,
    // r is 0.75, e is 0.875 and the value is 100 - 87.5 = 12.5.
    const double e = rr < 0.5 ? 2.0 * rr * rr : (4.0 - 2.0 * rr) * rr - 1.0;
    const Point difference = start.value - target.value;
    current.value = Point(narrow(static_cast<double>(target.value.x) + static_cast<double>(difference.x) * e),
                          narrow(static_cast<double>(target.value.y) + static_cast<double>(difference.y) * e));
    // A late pass lands exactly on the target, never beyond it.
    if (time > static_cast<double>(target.time)) {
        // Copying the target into the start makes their times equal, which ends the tween.
        start = target;
        current = target;
    }
}

void Camera::initialize(float width, float height) {
    position = Point();
    frame = Point(width, height);
    positionTween = Tween{};
    // All three keys carry time 0, so the tween idles and the next update keeps this frame.
    frameTween = Tween{{frame, 0.0f}, {frame, 0.0f}, {frame, 0.0f}};
    rotation = Angle();
    rebuildMatrix();
}

void Camera::move(double now, Point target, float duration) { positionTween.begin(now, target, duration); }

void Camera::size(double now, Point frameSize, float duration) { frameTween.begin(now, frameSize, duration); }

void Camera::scale(double now, Point factor, float duration) {
    factor.validate();
    // Builds on the tween's value rather than `frame`, which may include animation and shake.
    // Halfway from 100 to 200, a factor of 2 aims at 300.
    frameTween.begin(now, times(frameTween.current.value, factor), duration);
}

void Camera::update(const double& time) {
    positionTween.advance(time);
    frameTween.advance(time);
    // Restarting from the tween values each pass keeps the offsets added below from piling up.
    position = positionTween.current.value;
    frame = frameTween.current.value;
    rotation = Angle();
    if (Animation* animation = findAnimation(activeAnimation)) {
        const Animation::KeyFrame key = animation->apply(time);
        if (key.has(Animation::Scale)) frame = times(frame, key.scale);
        if (key.has(Animation::Position)) position = position + key.position;
        if (key.has(Animation::Rotation)) {
            rotation.radians += static_cast<double>(static_cast<float>(key.rotation.radians));
        }
        // Comes after the key's own scale, so the shake multiplies the frame already animated.
        if (key.has(Animation::Noise)) shake(key, time);
    }
    rebuildMatrix();
}

void Camera::shake(const Animation::KeyFrame& key, double time) {
    shakeNoise.SetNoiseKind(key.noiseType);
    Orvek::AnimationNoise::configureFractal(shakeNoise, key);
    const Point n = Orvek::AnimationNoise::sample(shakeNoise, key, time);
    const Point& positionAmplitude = key.noisePositionAmplitude;
    const Point& scaleAmplitude = key.noiseScaleAmplitude;
    if (positionAmplitude.x + positionAmplitude.y > 0.0f) position = position + times(positionAmplitude, n);
    // Noise varies the frame around 1: amplitude 0.1 with noise 0.5 gives a factor of 1.05, and
    // zero noise leaves it unchanged.
    if (scaleAmplitude.x + scaleAmplitude.y > 0.0f) frame = times(Point(1.0f, 1.0f) + times(scaleAmplitude, n), frame);
    if (key.noiseRotationAmplitude > 0.0f) rotation.radians += static_cast<double>(n.x * key.noiseRotationAmplitude);
}

void Camera::rebuildMatrix() {
    const float hw = frame.x * 0.5f;
    const float hh = frame.y * 0.5f;
    projection = glm::mat4(1.0f);
    // Half the frame maps to 1: with a width of 1920, x = 960 lands on the right edge.
    projection[0][0] = 2.0f / (2.0f * hw);
    projection[1][1] = 2.0f / (2.0f * hh);
    projection[2][2] = -1.0f;
    const float angle = static_cast<float>(rotation.radians);
    if (angle != 0.0f) {
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        glm::mat4 turn(1.0f);
        turn[0][0] = c;
        turn[0][1] = s;
        turn[1][0] = -s;
        turn[1][1] = c;
        // The turn applies to world units before the scaling, so a frame that isn't square does
        // not skew the picture.
        projection = projection * turn;
    }
}

Point Camera::screenToWorld(Point screen, float viewportWidth, float viewportHeight) const {
    // The frame's top-left corner plus the viewport fraction: for a 200-wide frame centred on 0, x
    // = 100 of 400 gives -100 + 50 = -50.
    return position - frame * 0.5f +
           Point(screen.x / viewportWidth * frame.x, screen.y / viewportHeight * frame.y);
}

Point Camera::worldToScreen(Point world, float viewportWidth, float viewportHeight) const {
    return Point((world.x - (position.x - frame.x * 0.5f)) / frame.x * viewportWidth,
                 (world.y - (position.y - frame.y * 0.5f)) / frame.y * viewportHeight);
}

std::int32_t Camera::addAnimation(const Animation& animation) {
    // Growing the list may move its elements, so pointers from findAnimation must not be kept
    // across this call.
    animations.push_back(animation);
    return static_cast<std::int32_t>(animations.size() - 1);
}

bool Camera::startAnimation(std::int32_t index, double now) {
    if (index == -1) {
        activeAnimation = -1;
        return true;
    }
    Animation* animation = findAnimation(index);
    if (!animation) return false;
    // A finished animation can be played again because both its completion mark and its start time
    // are reset.
    animation->completed = false;
    animation->startTime = now;
    activeAnimation = index;
    return true;
}

Animation* Camera::findAnimation(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= animations.size()) return nullptr;
    return &animations[static_cast<std::size_t>(index)];
}

}  // namespace Game
