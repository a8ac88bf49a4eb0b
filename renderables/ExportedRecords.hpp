#pragma once
// Plain records of the exported function families (renderables, interface, input, log,
// random, geometry). Separately built modules fill and read them, so field order, types,
// sizes and alignment are a contract: x86-64, natural alignment, padding never read.
// A "flag" is an i32 read as true when non-zero. Sizes and offsets are checked in
// native/RecordLayoutChecks.cpp.
#include <cstddef>
#include <cstdint>

extern "C" {

struct PirnUiPoint {
    float x;
    float y;
};
using OrvekInputPoint = PirnUiPoint;

struct PirnUiVec4 {
    float x;
    float y;
    float z;
    float w;
};

// Functions taking a box read only min and max and rebuild the rest.
struct PirnUiAabb {
    PirnUiPoint min;
    PirnUiPoint max;
    PirnUiPoint centre;
    PirnUiPoint size;
};

struct PirnUiTextMetrics {
    PirnUiPoint size;
    float lineAdvance;
    std::uint32_t lineCount;
};

struct PirnUiTextColourArea {
    std::uint32_t id;
    std::size_t start;
    std::size_t end;
    PirnUiVec4 colour;
};

struct PirnUiVertex {
    float x, y, z;
    float r, g, b, a;
    float u, v;
};

struct PirnUiPolylinePoint {
    PirnUiPoint position;
    std::int32_t space;  // 1 world space, anything else screen space
    std::int32_t hasWidth;
    float width;
    std::int32_t hasColour;
    PirnUiVec4 colour;
};

struct PirnUiSpriteFrame {
    PirnUiPoint size;
    PirnUiPoint origin;
    PirnUiAabb aabb;  // texture rectangle
    std::int32_t hasColour;
    PirnUiVec4 colour;
};

struct PirnUiParticleFrame {
    float minX, minY, maxX, maxY;
};

// One key frame; a channel whose flag is 0 is left out.
struct PirnUiAnimationFrame {
    double time;
    std::int32_t ease;
    std::int32_t hasScale;
    PirnUiPoint scale;
    std::int32_t hasPosition;
    PirnUiPoint position;
    std::int32_t hasOrigin;
    PirnUiPoint origin;
    std::int32_t hasRotation;
    float rotation;  // degrees
    std::int32_t hasColour;
    PirnUiVec4 colour;
    std::int32_t hasOpacity;
    float opacity;
    std::int32_t hasCircleStart;
    float circleStart;
    std::int32_t hasShaderParams;
    PirnUiVec4 shaderParam0;
    PirnUiVec4 shaderParam1;
    std::int32_t looping;
    std::int32_t hasNoise;
    std::uint32_t noiseType;
    std::int32_t noiseSeed;
    PirnUiPoint noiseTimeScale;
    float noiseOctaves;
    float noiseFrequency;
    PirnUiPoint noisePositionAmplitude;
    PirnUiPoint noiseScaleAmplitude;
    float noiseRotationAmplitude;
};

struct PirnUiParticleRange {
    float min;
    float max;
};
using OrvekParticleRange = PirnUiParticleRange;

struct PirnUiParticleCurveKey {
    float time;
    float value;
};

struct PirnUiParticleValue {
    std::int32_t mode;
    std::uint32_t minCount;
    std::uint32_t maxCount;
    PirnUiParticleCurveKey minKeys[4];
    PirnUiParticleCurveKey maxKeys[4];
};

struct PirnUiParticleGradientKey {
    float time;
    PirnUiVec4 colour;
};

struct PirnUiParticleGradient {
    std::int32_t mode;
    std::uint32_t minCount;
    std::uint32_t maxCount;
    PirnUiParticleGradientKey minKeys[4];
    PirnUiParticleGradientKey maxKeys[4];
};

// The emitter fields both particle records share from `shapeType` on.
#define PIRN_PARTICLE_SHAPE_FIELDS          \
    std::int32_t shapeType;                 \
    std::int32_t direction;                 \
    PirnUiPoint offset;                     \
    PirnUiPoint size;                       \
    PirnUiPoint positionJitter;             \
    float innerRadius;                      \
    float arcStart;                         \
    float arcAngle;                         \
    PirnUiPoint velocityJitterMin;          \
    PirnUiPoint velocityJitterMax;          \
    PirnUiParticleValue sizeOverLifetime;   \
    PirnUiParticleValue drag;               \
    PirnUiParticleGradient colourOverLifetime; \
    std::int32_t noiseEnabled;              \
    std::uint32_t noiseSeed;                \
    std::uint32_t noiseOctaves;             \
    PirnUiPoint noiseStrength;              \
    PirnUiPoint noisePositionAmount;        \
    float noiseFrequency;                   \
    float noiseScrollSpeed;                 \
    float noiseRotationAmount;              \
    float noiseSizeAmount;                  \
    PirnUiParticleValue noiseStrengthOverLifetime;

struct OrvekParticleConfig {
    std::int32_t channel;  // 1 overlay channel, anything else 0
    float rate;
    std::uint32_t seed;
    PirnUiPoint directionVector;
    float coneAngle;
    OrvekParticleRange lifetime;
    OrvekParticleRange speed;
    OrvekParticleRange startSize;
    OrvekParticleRange endSize;
    PirnUiVec4 startColourMin;
    PirnUiVec4 startColourMax;
    PirnUiVec4 endColourMin;
    PirnUiVec4 endColourMax;
    OrvekParticleRange initialRotation;
    OrvekParticleRange angularVelocity;
    PirnUiPoint acceleration;
    PIRN_PARTICLE_SHAPE_FIELDS
};

struct PirnUiParticleConfig {
    float rate;
    std::uint32_t seed;
    PirnUiPoint directionVector;
    float coneAngle;
    PirnUiParticleRange lifetime;
    PirnUiParticleRange speed;
    PirnUiParticleRange startSize;
    PirnUiParticleRange endSize;
    PirnUiVec4 startColourMin;
    PirnUiVec4 startColourMax;
    PirnUiVec4 endColourMin;
    PirnUiVec4 endColourMax;
    PirnUiParticleRange initialRotation;
    PirnUiParticleRange angularVelocity;
    PirnUiPoint acceleration;
    std::int32_t start;  // start the emitter right after configuring it
    PIRN_PARTICLE_SHAPE_FIELDS
};

#undef PIRN_PARTICLE_SHAPE_FIELDS

struct PirnUiScrollOptions {
    std::int32_t enabled;
    char axis;  // 'x', 'y' or 'a'
    float wheelStep;
    float friction;
    float minVelocity;
    double stopDelayMs;
};

struct PirnUiInputOptions {
    std::uint32_t buttons;
    float mouseTolerance;
    float touchTolerance;
    double longPressMs;
    double doubleActivateMs;
    char dragAxis;  // 'a', 'x' or 'y'
    std::int32_t blockInput;
    std::uint32_t presentMask;  // 0 means every field
};

// A flattened input event; its texts and `pointerIds` live only during the handler call.
struct OrvekInputEvent {
    std::int32_t kind;
    const char* phase;
    const char* interactionId;
    const char* source;
    const char* button;
    const char* reason;
    const char* unit;
    const char* scrollSource;
    const char* const* pointerIds;
    std::size_t pointerIdCount;
    std::uint32_t windowId;
    std::uint32_t modifiers;
    std::int32_t targetId;
    std::int32_t ownerId;
    std::int32_t inside;
    double timestamp;
    OrvekInputPoint position;
    OrvekInputPoint canvas;
    OrvekInputPoint local;
    OrvekInputPoint start;
    OrvekInputPoint delta;
    OrvekInputPoint displacement;
    OrvekInputPoint scroll;
    OrvekInputPoint translation;
    float scale;
    float rotation;
    std::int32_t hasWorld;
    std::int32_t hasStartWorld;
    OrvekInputPoint world;
    OrvekInputPoint startWorld;
    std::uint32_t optionalMask;  // 1 pressure, 2 contactSize, 4 contactOrientation
    float pressure;
    float contactOrientation;
    OrvekInputPoint contactSize;
    std::int32_t nativeScroll;
    std::int32_t coasting;
    OrvekInputPoint scrollOffset;
    OrvekInputPoint scrollLimit;
    OrvekInputPoint velocity;
};
}
