// Playing key-frame animations on a renderable: the pose written into
// `animationTransformable`, the kind's own channels, and the dynamic zero key frame.
#include <cstddef>

#include "renderables/AnimationNoise.hpp"
#include "renderables/Renderable.hpp"

namespace Orvek {

namespace {

// Rounding through float shifts the value slightly: 0.1 becomes about 0.1000000015.
double toFloatPrecision(double radians) { return static_cast<double>(static_cast<float>(radians)); }

}  // namespace

// An index of -1 stops playback, and one outside the list changes nothing. With `advance`, the
// running animation is first brought to `time`, so the pose read below is the one due now and not
// the last frame's.
void Renderable::startAnimation(const int& index, const double& time, bool advance) {
    if (index < -1 || index >= static_cast<int>(animations.size())) return;
    if (currentAnimation != -1 && advance) animate(time);
    scrubbing = false;

    Point o = getOrigin();
    const Angle r = getRotation();
    const Point s = getScale();
    Point p;
    Point q(1.0f, 1.0f);
    double d = 0.0;
    // Without a current animation the carried pose is neutral: offset 0, ratio 1, turn 0. An
    // animated origin of (0, 0) is what animate() writes when nothing pivots, so the renderable's
    // own origin then stands.
    if (currentAnimation != -1) {
        p = animationTransformable.getPosition();
        q = animationTransformable.getScale();
        d = animationTransformable.getRotation().radians;
        const Point& animated = animationTransformable.getOrigin();
        if (!(animated == Point())) o = animated;
    }

    currentAnimation = index;
    // The old pose stays in `animationTransformable` until the next animate() call resets it.
    if (index == -1) return;
    Animation& animation = animations[static_cast<std::size_t>(index)];
    // The zero key takes the present look, in the channels the animation uses, so playback starts
    // from what is shown. Scale and rotation are stored absolute because animate() takes the
    // renderable's own values out again: own scale 2 with ratio 1.5 gives key 3, and 3 / 2 is 1.5.
    if (animation.dynamicZero) {
        using A = Animation;
        A::KeyFrame zero;
        const std::uint16_t used = animation.channels;
        zero.channels = used & (A::Position | A::Origin | A::Rotation | A::Scale | A::Opacity | A::ShaderParams |
                                A::Colour);
        if (used & A::Position) zero.position = p;
        if (used & A::Origin) zero.origin = o;
        if (used & A::Rotation) zero.rotation = Angle(r.radians + toFloatPrecision(d));
        if (used & A::Scale) zero.scale = Point(s.x * q.x, s.y * q.y);
        if (used & A::Opacity) zero.opacity = hasAnimationOpacity ? animationOpacity : 1.0f;
        if (used & A::ShaderParams) {
            zero.shaderParams[0] = hasShaderParams ? shaderParams[0] : glm::vec4(0.0f);
            zero.shaderParams[1] = hasShaderParams ? shaderParams[1] : glm::vec4(0.0f);
        }
        if (used & A::Colour) zero.colour = getBaseColour();
        animation.setDynamicZeroKeyFrame(zero);
    }
    animation.completed = false;
    animation.startTime = time;
}

// Turns the sampled key into a pose relative to the renderable's own transform: scale becomes a
// ratio, rotation a difference, and position is taken unchanged as an offset.
void Renderable::animate(const double& t) {
    using A = Animation;
    if (currentAnimation == -1) {
        animationTransformable.setOrigin(0.0f, 0.0f);
        animationTransformable.setPosition(0.0f, 0.0f);
        animationTransformable.setScale(1.0f, 1.0f);
        animationTransformable.setRotation(Angle(0.0));
        return;
    }
    // The completion callback may have shrunk the list since this animation started.
    if (currentAnimation >= static_cast<int>(animations.size())) {
        currentAnimation = -1;
        // This recurses once at most, since index -1 takes the branch above and writes the neutral
        // pose.
        animate(t);
        return;
    }
    Animation& animation = animations[static_cast<std::size_t>(currentAnimation)];
    const A::KeyFrame k = scrubbing ? animation.sample(scrubTime) : animation.apply(t);

    Point origin;
    Point position;
    Point ratio(1.0f, 1.0f);
    double delta = 0.0;
    const bool noise = k.has(A::Noise);
    const bool pivots = k.has(A::Rotation) || k.has(A::Scale) ||
                        (noise && (k.noiseRotationAmplitude > 0.0f ||
                                   k.noiseScaleAmplitude.x + k.noiseScaleAmplitude.y > 0.0f));
    if (pivots) origin = k.has(A::Origin) ? k.origin : getOrigin();
    if (k.has(A::Scale)) {
        const Point& own = getScale();
        // An own scale of 0 cannot be divided by, so the key's value itself serves as the ratio on
        // that axis.
        ratio = Point(own.x != 0.0f ? k.scale.x / own.x : k.scale.x, own.y != 0.0f ? k.scale.y / own.y : k.scale.y);
    }
    if (k.has(A::Position)) position = k.position;
    if (k.has(A::Rotation)) delta = k.rotation.radians - toFloatPrecision(getRotation().radians);
    if (noise) {
        const Point n = AnimationNoise::sample(k, scrubbing ? scrubTime : t);
        const Point& pa = k.noisePositionAmplitude;
        const Point& sa = k.noiseScaleAmplitude;
        // Noise is added on top of the keyed pose. The amplitudes are tested as a sum so that one
        // axis may move alone: (0, 5) still passes.
        if (pa.x + pa.y > 0.0f) position += Point(pa.x * n.x, pa.y * n.y);
        if (sa.x + sa.y > 0.0f) ratio += Point(sa.x * n.x, sa.y * n.y);
        if (k.noiseRotationAmplitude > 0.0f) delta += static_cast<double>(k.noiseRotationAmplitude * n.x);
    }
    animationTransformable.setOrigin(origin);
    animationTransformable.setPosition(position);
    animationTransformable.setScale(ratio);
    animationTransformable.setRotation(Angle(delta));

    applyAnimationDerived(k);
    if (k.has(A::Opacity)) {
        animationOpacity = k.opacity;
        hasAnimationOpacity = true;
    } else {
        // Without this reset, a key lacking the opacity channel would keep the opacity of an
        // earlier frame.
        hasAnimationOpacity = false;
        animationOpacity = 1.0f;
    }
}

}  // namespace Orvek
