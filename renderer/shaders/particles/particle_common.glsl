// Functions shared by the particle programs (a test program runs them against a CPU
// reference). All integer arithmetic is modulo 2^32.

uint particleHash(uint x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

float random01(uint seed, uint sequence, uint lane) {
    return float(particleHash(seed ^ particleHash(sequence + lane * 0x9E3779B9u))) * (1.0 / 4294967296.0);
}

float ranged(float a, float b, uint seed, uint sequence, uint lane) {
    return mix(a, b, random01(seed, sequence, lane));
}

vec2 safeNormalize(vec2 v, vec2 fallback) {
    float d = dot(v, v);
    return d > 1e-8 ? v / sqrt(d) : fallback;
}

float curve(vec4 times, vec4 values, float t) {
    t = clamp(t, 0.0, 1.0);
    if (t <= times[0]) return values[0];
    for (int k = 1; k < 4; ++k) {
        if (t <= times[k]) {
            float u = clamp((t - times[k - 1]) / max(times[k] - times[k - 1], 1e-6), 0.0, 1.0);
            return mix(values[k - 1], values[k], u);
        }
    }
    return values[3];
}

float profileValue(vec4 loTimes, vec4 lo, vec4 hiTimes, vec4 hi, float t, float r) {
    return mix(curve(loTimes, lo, t), curve(hiTimes, hi, t), r);
}

float noiseGrid(ivec2 cell, uint seed) {
    uint h = particleHash(seed ^ (uint(cell.x) * 0x8DA6B343u) ^ (uint(cell.y) * 0xD8163841u));
    return float(h) * (1.0 / 2147483648.0) - 1.0;
}

float valueNoise(vec2 p, uint seed) {
    vec2 cellF = floor(p);
    ivec2 cell = ivec2(cellF);
    vec2 f = p - cellF;
    f = f * f * (3.0 - 2.0 * f);
    float a = noiseGrid(cell, seed);
    float b = noiseGrid(cell + ivec2(1, 0), seed);
    float c = noiseGrid(cell + ivec2(0, 1), seed);
    float d = noiseGrid(cell + ivec2(1, 1), seed);
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

float fractalNoise(vec2 p, uint seed, uint octaves) {
    float sum = 0.0;
    float amplitudes = 0.0;
    float amplitude = 0.5;
    float scale = 1.0;
    for (uint o = 0u; o < 4u && o < octaves; ++o) {
        sum += valueNoise(p * scale, seed + o * 1013u) * amplitude;
        amplitudes += amplitude;
        amplitude *= 0.5;
        scale *= 2.0;
    }
    return amplitudes > 0.0 ? sum / amplitudes : 0.0;
}
