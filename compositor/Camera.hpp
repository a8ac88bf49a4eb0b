#pragma once
// `Game::Camera`: the 2-D view of one window. A centre and a frame size in world units
// (world y grows downwards), eased moves and zooms of them, camera animations with a
// noise shake, and the projection the window's boards are drawn with.
//
// `position`, `frame`, `rotation` and `projection` are outputs: `update` recomputes them
// from the tweens, the active animation and the shake at every render pass, so nothing
// accumulates between passes. Tweens and animations follow the absolute engine time, so
// a camera that is not updated for a while simply continues from the next time it gets.
//
// Threads: process thread only, no locks; the compositor owns one per window and the
// camera module reaches it through process-thread tasks. Animation completion callbacks
// run inside `update` on that thread and must not change this camera (the module's only
// queue a script task). The shake samples a generator owned by this camera, so no other
// camera or board thread can reconfigure it between its configuration and its samples.
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <vector>

#include "core/Noise.hpp"
#include "core/Point.hpp"
#include "renderables/Animation.hpp"

namespace Game {

class Camera {
public:
    struct TweenKey {
        Point value;
        float time = 0.0f;
    };

    // One eased value: idle while the start and target times are equal, and then
    // `current` is the value in force.
    struct Tween {
        TweenKey start;
        TweenKey target;
        TweenKey current;

        // A NaN time keeps the tween running (and yielding (0, 0)) until it is replaced.
        bool running() const { return start.time != target.time; }
        // Continues from the current eased value, so a new call never jumps.
        void begin(double now, Point value, float duration);
        // The ease-in-out curve towards the target; ends exactly on it once past its time.
        void advance(double time);
    };

    Camera() = default;

    // A fresh view of `width` × `height` world units centred on (0, 0); the animations
    // and the active one are kept.
    void initialize(float width, float height);

    // Starters: they change only the tweens; `position` and `frame` follow at the next
    // `update`. A duration of 0 takes effect at that update, a negative one too.
    void move(double now, Point target, float duration);
    void size(double now, Point frameSize, float duration);
    // The frame tween's current value times `factor`, component-wise: 2 zooms out.
    void scale(double now, Point factor, float duration);

    void update(const double& time);
    void rebuildMatrix();

    // Viewport position to world point and back, measured in whatever units the caller's
    // viewport size is in. The rotation is not taken into account.
    Point screenToWorld(Point screen, float viewportWidth, float viewportHeight) const;
    Point worldToScreen(Point world, float viewportWidth, float viewportHeight) const;

    // Appends a copy of `animation` (not started) and returns its index.
    std::int32_t addAnimation(const Orvek::Animation& animation);
    // −1 stops the active animation; a valid index makes that animation active and
    // restarts it at `now`; any other index changes nothing (and returns false).
    bool startAnimation(std::int32_t index, double now);
    Orvek::Animation* findAnimation(std::int32_t index);

    Tween positionTween;
    Tween frameTween;
    Point position;
    Point frame{1920.0f, 1080.0f};
    Angle rotation;
    // Maps coordinates relative to `position` to normalised device coordinates.
    glm::mat4 projection{1.0f};
    // Index into `animations`, or −1. `update` ignores an index outside the list.
    std::int32_t activeAnimation = -1;
    std::vector<Orvek::Animation> animations;

private:
    void shake(const Orvek::Animation::KeyFrame& key, double time);

    // This camera's own shake generator. Key-frame noise kinds without a mapping keep the
    // type it had, which is therefore this camera's business alone.
    FastNoiseLite shakeNoise;
};

}  // namespace Game
