#pragma once
// `Orvek::Animation`: a timeline of key frames keyed by time in seconds. Each key frame
// sets some channels; between two key frames each value is eased by the later frame's
// easing. `sample` evaluates the definition; `apply` plays it from `startTime`, calling
// `complete` at the end and restarting when looping.
//
// Playing reads a flat copy of the timeline (the definition plus the dynamic zero key
// frame) and keeps the segment it sampled last: a frame's sample is then two comparisons
// and no allocation; a time outside that segment (a seek, a restart, a time that goes
// back) finds its segment by binary search.
//
// Threads: a plain value owned by one renderable (or camera) and used on the thread that
// animates it. Nothing here is shared between animations.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <glm/vec4.hpp>
#include <map>
#include <vector>

#include "core/Point.hpp"

namespace Orvek {

class Animation {
public:
    enum Channel : std::uint16_t {
        Position = 0x1,
        Origin = 0x2,
        Rotation = 0x4,
        Scale = 0x8,
        Colour = 0x20,
        Noise = 0x40,
        ShaderParams = 0x80,
        Opacity = 0x100,
        ArcStart = 0x200,
    };

    // Codes 0 to 12; any other code eases linearly.
    enum Easing : std::int32_t {
        Linear = 0,
        InQuad,
        OutQuad,
        InOutQuad,
        InCubic,
        OutCubic,
        InOutCubic,
        InQuart,
        OutQuart,
        InOutQuart,
        InQuint,
        OutQuint,
        InOutQuint,
    };

    struct KeyFrame {
        std::uint16_t channels = 0;
        std::int32_t easing = Linear;
        std::int32_t noiseType = 3;
        std::int32_t noiseSeed = 1337;
        Point noiseTimeScale{1.0f, 1.0f};
        float noiseOctaves = 4.0f;
        float noiseFrequency = 1.0f;
        Point noisePositionAmplitude;
        Point noiseScaleAmplitude;
        float noiseRotationAmplitude = 0.0f;
        Point position;
        Point origin;
        Angle rotation;
        Point scale;
        glm::vec4 colour{1.0f};
        float opacity = 1.0f;
        float arcStart = 0.0f;
        glm::vec4 shaderParams[2] = {glm::vec4(0.0f), glm::vec4(0.0f)};

        bool has(Channel channel) const { return (channels & channel) != 0; }
    };

    using Frames = std::map<double, KeyFrame>;

    struct TimedKeyFrame {
        double time = 0.0;
        KeyFrame frame;
    };

    // E(u) of an easing code for 0 <= u <= 1, in double precision.
    static double ease(std::int32_t easing, double u);

    // Inserts a key frame into the definition and the played timeline (replacing one at the
    // same time). Times that are not finite are ignored: they have no place on a timeline
    // and would break its order.
    void insert(double time, const KeyFrame& frame);
    // Derives `channels` and `dynamicZero` from `definition`, and plays the definition alone.
    void finaliseDefinition();
    KeyFrame sample(double t) const;
    KeyFrame apply(const double& t);
    // The key frame at time 0 of the played timeline, when the definition has none.
    void setDynamicZeroKeyFrame(const KeyFrame& frame);

    // The pose between two key frames of the definition.
    static KeyFrame sampleFrames(const Frames& frames, double x);

    std::function<void(const double&)> complete = [](const double&) {};
    bool completed = false;
    bool loop = false;
    double startTime = 0.0;
    Frames definition;
    bool dynamicZero = false;
    std::uint16_t channels = 0;

private:
    // The played timeline, built from `definition` (and the dynamic zero key frame) when
    // `apply` first needs it after a change: inserting key frames one by one in any order
    // stays O(n log n).
    const std::vector<TimedKeyFrame>& played();
    // The pose at `elapsed`, strictly inside the played timeline's span.
    KeyFrame samplePlayed(double elapsed);

    std::vector<TimedKeyFrame> frames;
    bool framesStale = false;
    bool hasZeroKeyFrame = false;
    KeyFrame zeroKeyFrame;
    // The segment sampled last: frames[segment].time <= elapsed < frames[segment + 1].time.
    std::size_t segment = 0;
};

}  // namespace Orvek
