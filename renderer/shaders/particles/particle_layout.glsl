// The records the particle programs share with renderer/VulkanParticleLayout.hpp; the
// byte offsets there are checked with static_assert.

struct Particle {
    vec4 positionAge;
    vec4 velocityLife;
    vec4 sizeRotation;
    vec4 acceleration;
    vec4 startColour;
    vec4 endColour;
    uvec4 metadata;
    uvec4 visual;
    vec4 dynamics;
    uvec4 profile;
    vec4 noiseState;
};

struct ParticleProfile {
    vec4 sizeMinimumTimes;
    vec4 sizeMinimum;
    vec4 sizeMaximumTimes;
    vec4 sizeMaximum;
    vec4 dragMinimumTimes;
    vec4 dragMinimum;
    vec4 dragMaximumTimes;
    vec4 dragMaximum;
    vec4 noiseMinimumTimes;
    vec4 noiseMinimum;
    vec4 noiseMaximumTimes;
    vec4 noiseMaximum;
    vec4 colourMinimumTimes;
    vec4 colourMaximumTimes;
    vec4 colourMinimum[4];
    vec4 colourMaximum[4];
    vec4 noiseMotion;
    vec4 noiseAmounts;
    uvec4 metadata;
};

struct SpawnCommand {
    uvec4 emitterCountChannel;
    uvec4 seedSequence;
    vec4 originDirection;
    vec4 coneSpeed;
    vec4 lifetimeStartSize;
    vec4 endSizeRotation;
    vec4 angularAcceleration;
    vec4 startColourMin;
    vec4 startColourMax;
    vec4 endColourMin;
    vec4 endColourMax;
    uvec4 visual;
    uvec4 shapeProfile;
    vec4 shapeAxisX;
    vec4 shapeAxisY;
    vec4 shapeParams;
    vec4 shapeMore;
    vec4 velocityJitter;
};

struct ParticleFrame {
    vec4 uvRect;
    uvec4 metadata;
};
