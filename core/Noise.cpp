/*
 * Computes 2-D coherent noise from a seed and a point. `GetNoise` scales the point by the
 * frequency, skews it for the simplex types and takes either one sample or a sum of octaves; both
 * go through `GenNoiseSingle`, which picks the algorithm. Each algorithm finds the point's place
 * in the lattice, hashes the lattice points around it with the seed and blends the gradients,
 * values or feature points those hashes select, so equal inputs and settings give equal results.
 * The sampling methods only read settings; `fractalBounding` is derived from `octaves` and `gain`
 * and must be recomputed when either changes.
 */
#include "core/Noise.hpp"

#include <cmath>

namespace {

using Tables = FastNoiseLite::Lookup<float>;

// Lattice arithmetic is 32-bit with wrap-around; it is done unsigned so that the
// wrap is defined behaviour, and turned signed only where the sign matters.
constexpr std::uint32_t PrimeX = 501125321u;
constexpr std::uint32_t PrimeY = 1136930381u;
constexpr std::uint32_t HashMultiplier = 0x27D4EB2Du;

constexpr float Sqrt3 = 1.7320508075688772935274463415059f;
constexpr float G2 = (3.0f - Sqrt3) / 6.0f;  // 0.21132487, the 2-D unskew factor
constexpr float F2 = 0.5f * (Sqrt3 - 1.0f);  // 0.3660254, the 2-D skew factor
constexpr float Inv2Pow31 = 1.0f / 2147483648.0f;
constexpr float CellularJitterScale = 0.43701595f;

// Truncation rounds towards zero, so negatives go one lower: -1.5 gives -2. An exact -2.0 gives
// -3, which leaves callers a fraction of 1 in the cell below, the same lattice point seen from its
// other side. `f` must fit a 32-bit integer.
inline std::int32_t fastFloor(float f) {
    return f >= 0.0f ? static_cast<std::int32_t>(f) : static_cast<std::int32_t>(f) - 1;
}
inline std::int32_t fastRound(float f) {
    return f >= 0.0f ? static_cast<std::int32_t>(f + 0.5f) : static_cast<std::int32_t>(f - 0.5f);
}
// Because the product wraps, the next lattice point's value is this one plus the prime, which is
// how the callers step across the lattice without multiplying again.
inline std::uint32_t primed(std::int32_t i, std::uint32_t prime) { return static_cast<std::uint32_t>(i) * prime; }

// The multiplication carries bits only upwards, so the low bits of the result depend on few input
// bits; `gradient` and `latticeValue` mix further before using it.
inline std::uint32_t hash2(std::int32_t seed, std::uint32_t xPrimed, std::uint32_t yPrimed) {
    return (static_cast<std::uint32_t>(seed) ^ xPrimed ^ yPrimed) * HashMultiplier;
}

// The lattice point's value in about -1 to 1.
inline float latticeValue(std::int32_t seed, std::uint32_t xPrimed, std::uint32_t yPrimed) {
    std::uint32_t h = hash2(seed, xPrimed, yPrimed);
    h *= h;
    h ^= h << 19;
    return static_cast<float>(static_cast<std::int32_t>(h)) * Inv2Pow31;
}

// The dot product of the lattice point's gradient with the offset (dx, dy) from it.
inline float gradient(std::int32_t seed, std::uint32_t xPrimed, std::uint32_t yPrimed, float dx, float dy) {
    std::int32_t h = static_cast<std::int32_t>(hash2(seed, xPrimed, yPrimed));
    h ^= h >> 15;  // arithmetic shift, as published
    // An even index from 0 to 254 picks one of 128 x, y pairs: a low byte of 0xB7 gives 0xB6, so x
    // is at 182 and y at 183.
    const std::uint32_t index = static_cast<std::uint32_t>(h) & 0xFEu;
    return dx * Tables::Gradients2D[index] + dy * Tables::Gradients2D[index | 1u];
}

inline float lerp(float a, float b, float t) { return a + t * (b - a); }
// Runs from 0 to 1 with zero slope at both ends, so neighbouring cells join without a crease.
inline float hermite(float t) { return t * t * (3.0f - 2.0f * t); }
inline float quintic(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
// Gives b at t = 0 and c at t = 1; a and d only shape the curve between. It can overshoot its
// inputs: -1, 1, 1, -1 give 1.5 at t = 0.5.
inline float cubicLerp(float a, float b, float c, float d, float t) {
    const float p = (d - c) - (a - b);
    return t * t * t * p + t * t * ((a - b) - p) + t * (c - a) + b;
}
inline float pingPong(float t) {
    t -= static_cast<float>(static_cast<std::int32_t>(t * 0.5f) * 2);
    return t < 1.0f ? t : 2.0f - t;
}
inline float fourth(float a) { return a * a * (a * a); }

// One simplex corner: its falloff to the fourth power times its gradient, when inside.
inline float corner(std::int32_t seed, std::uint32_t xp, std::uint32_t yp, float dx, float dy, float radius) {
    const float a = radius - dx * dx - dy * dy;
    // The even power would turn a negative falloff into a positive share, so points outside the
    // radius must be cut here; the falloff is 0 at the edge, so the cut leaves no seam.
    return a > 0.0f ? fourth(a) * gradient(seed, xp, yp, dx, dy) : 0.0f;
}

}  // namespace

// An explicit rotation wins over the noise type, which decides only in the default case. Call it
// after either field changes.
void FastNoiseLite::updateTransformType3D() {
    switch (rotationType3D) {
        case RotationType3D_ImproveXYPlanes: transformType3D = TransformType3D_ImproveXYPlanes; return;
        case RotationType3D_ImproveXZPlanes: transformType3D = TransformType3D_ImproveXZPlanes; return;
        default: break;
    }
    transformType3D = (noiseType == NoiseType_OpenSimplex2 || noiseType == NoiseType_OpenSimplex2S)
                          ? TransformType3D_DefaultOpenSimplex2
                          : TransformType3D_None;
}

// The reciprocal of the octaves' summed amplitudes, which scales the fractal sums back to the
// range of one sample: 3 octaves with gain 0.5 give 1 / 1.75, about 0.571. The absolute gain is
// used because a negative one alternates signs without shrinking the possible peaks. With one
// octave or none the result is 1.
void FastNoiseLite::calculateFractalBounding() {
    const float g = std::fabs(gain);
    float amp = g;
    float ampFractal = 1.0f;
    for (std::int32_t i = 1; i < octaves; ++i) {
        ampFractal += amp;
        amp *= g;
    }
    fractalBounding = 1.0f / ampFractal;
}

// Returns false for any other number, 1 included, and then leaves the noise type as it was.
bool FastNoiseLite::SetNoiseKind(std::int32_t kind) {
    switch (kind) {
        case 0: SetNoiseType(NoiseType_OpenSimplex2); return true;
        case 2: SetNoiseType(NoiseType_Cellular); return true;
        case 3: SetNoiseType(NoiseType_Perlin); return true;
        case 4:
        case 5: SetNoiseType(NoiseType_Value); return true;
        default: return false;
    }
}

float FastNoiseLite::GenNoiseSingle(std::int32_t seedValue, float x, float y) const {
    switch (noiseType) {
        case NoiseType_OpenSimplex2: return singleOpenSimplex2(seedValue, x, y);
        case NoiseType_OpenSimplex2S: return singleOpenSimplex2S(seedValue, x, y);
        case NoiseType_Cellular: return singleCellular(seedValue, x, y);
        case NoiseType_Perlin: return singlePerlin(seedValue, x, y);
        case NoiseType_ValueCubic: return singleValueCubic(seedValue, x, y);
        case NoiseType_Value: return singleValue(seedValue, x, y);
        default: return 0.0f;
    }
}

void FastNoiseLite::transformNoiseCoordinate(float& x, float& y) const {
    x *= frequency;
    y *= frequency;
    if (noiseType == NoiseType_OpenSimplex2 || noiseType == NoiseType_OpenSimplex2S) {
        // The skew turns the triangular simplex grid into unit squares, so that flooring finds the
        // cell: (1, 1) becomes about (1.732, 1.732). It is linear, so the octave loops can scale
        // the skewed point by the lacunarity without skewing again.
        const float t = (x + y) * F2;
        x += t;
        y += t;
    }
}

float FastNoiseLite::GetNoise(float x, float y) const {
    transformNoiseCoordinate(x, y);
    switch (fractalType) {
        case FractalType_FBm: return genFractalFBm(x, y);
        case FractalType_Ridged: return genFractalRidged(x, y);
        case FractalType_PingPong: return genFractalPingPong(x, y);
        default: return GenNoiseSingle(seed, x, y);
    }
}

float FastNoiseLite::genFractalFBm(float x, float y) const {
    // Each octave gets the next seed so that the layers differ; counting unsigned lets the largest
    // seed wrap.
    std::uint32_t octaveSeed = static_cast<std::uint32_t>(seed);
    float sum = 0.0f;
    float amp = fractalBounding;
    for (std::int32_t i = 0; i < octaves; ++i) {
        const float noise = GenNoiseSingle(static_cast<std::int32_t>(octaveSeed++), x, y);
        sum += noise * amp;
        const float towardsOne = noise + 1.0f < 2.0f ? noise + 1.0f : 2.0f;
        // Low noise damps the finer octaves that follow: -0.5 maps to 0.25, and a strength of 0.5
        // makes the factor 0.625. A strength of 0 leaves the gain alone to set the amplitudes.
        amp *= lerp(1.0f, towardsOne * 0.5f, weightedStrength);
        x *= lacunarity;
        y *= lacunarity;
        amp *= gain;
    }
    return sum;
}

float FastNoiseLite::genFractalRidged(float x, float y) const {
    std::uint32_t octaveSeed = static_cast<std::uint32_t>(seed);
    float sum = 0.0f;
    float amp = fractalBounding;
    for (std::int32_t i = 0; i < octaves; ++i) {
        const float noise = std::fabs(GenNoiseSingle(static_cast<std::int32_t>(octaveSeed++), x, y));
        // Zero crossings become crests at 1 and extremes become -1; the crests also keep the full
        // amplitude for later octaves.
        sum += (noise * -2.0f + 1.0f) * amp;
        amp *= lerp(1.0f, 1.0f - noise, weightedStrength);
        x *= lacunarity;
        y *= lacunarity;
        amp *= gain;
    }
    return sum;
}

float FastNoiseLite::genFractalPingPong(float x, float y) const {
    std::uint32_t octaveSeed = static_cast<std::uint32_t>(seed);
    float sum = 0.0f;
    float amp = fractalBounding;
    for (std::int32_t i = 0; i < octaves; ++i) {
        const float noise =
            pingPong((GenNoiseSingle(static_cast<std::int32_t>(octaveSeed++), x, y) + 1.0f) * pingPongStrength);
        // With strength 2 a sample of 0.2 becomes 2.4, folds to 0.4 and adds -0.2 times the
        // amplitude.
        sum += (noise - 0.5f) * 2.0f * amp;
        amp *= lerp(1.0f, noise, weightedStrength);
        x *= lacunarity;
        y *= lacunarity;
        amp *= gain;
    }
    return sum;
}

// OpenSimplex2 over the skewed lattice: the base corner, the opposite corner (1, 1) and
// whichever of (0, 1) and (1, 0) lies on the sample's side of the diagonal.
float FastNoiseLite::singleOpenSimplex2(std::int32_t seedValue, float x, float y) const {
    const std::int32_t i = fastFloor(x);
    const std::int32_t j = fastFloor(y);
    const float xi = x - static_cast<float>(i);
    const float yi = y - static_cast<float>(j);
    // Undoes the skew, so that x0 and y0 are true offsets from the base corner and their squares
    // give a real distance.
    const float t = (xi + yi) * G2;
    const float x0 = xi - t;
    const float y0 = yi - t;
    const std::uint32_t ip = primed(i, PrimeX);
    const std::uint32_t jp = primed(j, PrimeY);

    const float a = 0.5f - x0 * x0 - y0 * y0;
    const float n0 = a > 0.0f ? fourth(a) * gradient(seedValue, ip, jp, x0, y0) : 0.0f;

    // The opposite corner's falloff follows from the base corner's without new squares.
    constexpr float OppositeSlope = 2.0f * (1.0f - 2.0f * G2) * (1.0f / G2 - 2.0f);  // 3.1547005
    constexpr float OppositeOffset = -2.0f * (1.0f - 2.0f * G2) * (1.0f - 2.0f * G2);  // -0.6666666
    // Corner (1, 1) lies at 1 - 2 * G2 on both axes. Expanding the squares of the shifted offsets
    // leaves `a`, a term in x0 + y0, which equals t * (1 / G2 - 2), and a constant.
    const float c = OppositeSlope * t + (OppositeOffset + a);
    float n2 = 0.0f;
    if (c > 0.0f) {
        const float x2 = x0 + (2.0f * G2 - 1.0f);
        const float y2 = y0 + (2.0f * G2 - 1.0f);
        n2 = fourth(c) * gradient(seedValue, ip + PrimeX, jp + PrimeY, x2, y2);
    }

    float n1;
    // Both offsets lost the same t, so this compares yi with xi; a tie takes (1, 0).
    if (y0 > x0) {
        n1 = corner(seedValue, ip, jp + PrimeY, x0 + G2, y0 + (G2 - 1.0f), 0.5f);
    } else {
        n1 = corner(seedValue, ip + PrimeX, jp, x0 + (G2 - 1.0f), y0 + G2, 0.5f);
    }
    return (n0 + n1 + n2) * 99.83685446303647f;
}

// OpenSimplex2S: the wider falloff 2/3 over the base and opposite corners of the cell and
// the two further lattice points that the fractional position selects.
float FastNoiseLite::singleOpenSimplex2S(std::int32_t seedValue, float x, float y) const {
    constexpr float Radius = 2.0f / 3.0f;
    const std::int32_t i = fastFloor(x);
    const std::int32_t j = fastFloor(y);
    const float xi = x - static_cast<float>(i);
    const float yi = y - static_cast<float>(j);
    const std::uint32_t ip = primed(i, PrimeX);
    const std::uint32_t jp = primed(j, PrimeY);
    const std::uint32_t ip1 = ip + PrimeX;
    const std::uint32_t jp1 = jp + PrimeY;

    const float t = (xi + yi) * G2;
    const float x0 = xi - t;
    const float y0 = yi - t;

    // Inside the cell both of these falloffs are non-negative.
    const float a0 = Radius - x0 * x0 - y0 * y0;
    float value = fourth(a0) * gradient(seedValue, ip, jp, x0, y0);
    const float a1 = (2.0f * (1.0f - 2.0f * G2) * (1.0f / G2 - 2.0f)) * t +
                     ((-2.0f * (1.0f - 2.0f * G2) * (1.0f - 2.0f * G2)) + a0);
    const float x1 = x0 - (1.0f - 2.0f * G2);
    const float y1 = y0 - (1.0f - 2.0f * G2);
    value += fourth(a1) * gradient(seedValue, ip1, jp1, x1, y1);

    const float xmyi = xi - yi;
    // The same as xi + yi > 1. For (0.9, 0.5), 2 * xi - yi is 1.3, which selects (2, 1), and 2 *
    // yi - xi is 0.1, which selects (1, 0).
    if (t > G2) {
        // Upper triangle: (2, 1) or (0, 1), then (1, 2) or (1, 0).
        if (xi + xmyi > 1.0f) {
            value += corner(seedValue, ip + (PrimeX << 1), jp1, x0 + (3.0f * G2 - 2.0f), y0 + (3.0f * G2 - 1.0f), Radius);
        } else {
            value += corner(seedValue, ip, jp1, x0 + G2, y0 + (G2 - 1.0f), Radius);
        }
        if (yi - xmyi > 1.0f) {
            value += corner(seedValue, ip1, jp + (PrimeY << 1), x0 + (3.0f * G2 - 1.0f), y0 + (3.0f * G2 - 2.0f), Radius);
        } else {
            value += corner(seedValue, ip1, jp, x0 + (G2 - 1.0f), y0 + G2, Radius);
        }
    } else {
        // Lower triangle: (-1, 0) or (1, 0), then (0, -1) or (0, 1).
        if (xi + xmyi < 0.0f) {
            value += corner(seedValue, ip - PrimeX, jp, x0 + (1.0f - G2), y0 - G2, Radius);
        } else {
            value += corner(seedValue, ip1, jp, x0 + (G2 - 1.0f), y0 + G2, Radius);
        }
        if (yi < xmyi) {
            value += corner(seedValue, ip, jp - PrimeY, x0 - G2, y0 - (G2 - 1.0f), Radius);
        } else {
            value += corner(seedValue, ip, jp1, x0 + G2, y0 + (G2 - 1.0f), Radius);
        }
    }
    return value * 18.24196194486065f;
}

// Worley noise: a jittered feature point per lattice point of the 3 × 3 block around the
// nearest one; the closest two distances (or the closest point's hash) make the value.
float FastNoiseLite::singleCellular(std::int32_t seedValue, float x, float y) const {
    const std::int32_t xr = fastRound(x);
    const std::int32_t yr = fastRound(y);
    float distance0 = 1e10f;
    float distance1 = 1e10f;
    std::int32_t closestHash = 0;
    const float jitter = CellularJitterScale * cellularJitterModifier;

    std::uint32_t xPrimed = primed(xr - 1, PrimeX);
    const std::uint32_t yPrimedBase = primed(yr - 1, PrimeY);
    for (std::int32_t xi = xr - 1; xi <= xr + 1; ++xi) {
        std::uint32_t yPrimed = yPrimedBase;
        for (std::int32_t yi = yr - 1; yi <= yr + 1; ++yi) {
            const std::uint32_t h = hash2(seedValue, xPrimed, yPrimed);
            const std::uint32_t index = h & 0x1FEu;
            const float vecX = (static_cast<float>(xi) - x) + Tables::RandVecs2D[index] * jitter;
            const float vecY = (static_cast<float>(yi) - y) + Tables::RandVecs2D[index | 1u] * jitter;
            float distance;
            switch (cellularDistanceFunction) {
                case CellularDistanceFunction_Manhattan: distance = std::fabs(vecX) + std::fabs(vecY); break;
                case CellularDistanceFunction_Hybrid:
                    distance = (std::fabs(vecX) + std::fabs(vecY)) + (vecX * vecX + vecY * vecY);
                    break;
                default: distance = vecX * vecX + vecY * vecY; break;
            }
            // Keeps the second smallest distance and must run before `distance0` changes. With 0.2
            // and 0.5 held, a new 0.3 gives `distance1` 0.3; a new 0.1 passes the old 0.2 on to
            // it.
            const float lower = distance1 < distance ? distance1 : distance;
            distance1 = lower < distance0 ? distance0 : lower;
            if (distance < distance0) {
                distance0 = distance;
                closestHash = static_cast<std::int32_t>(h);
            }
            yPrimed += PrimeY;
        }
        xPrimed += PrimeX;
    }

    // Roots keep the order, so the search compares squares and takes roots only for the results
    // that need them. The >= tests rely on the enum's order, with the cell value before the
    // distances and `Distance` before those that use `distance1`.
    if (cellularDistanceFunction == CellularDistanceFunction_Euclidean &&
        cellularReturnType >= CellularReturnType_Distance) {
        distance0 = std::sqrt(distance0);
        if (cellularReturnType >= CellularReturnType_Distance2) distance1 = std::sqrt(distance1);
    }

    switch (cellularReturnType) {
        case CellularReturnType_CellValue: return static_cast<float>(closestHash) * Inv2Pow31;
        case CellularReturnType_Distance: return distance0 - 1.0f;
        case CellularReturnType_Distance2: return distance1 - 1.0f;
        case CellularReturnType_Distance2Add: return (distance1 + distance0) * 0.5f - 1.0f;
        case CellularReturnType_Distance2Sub: return distance1 - distance0 - 1.0f;
        case CellularReturnType_Distance2Mul: return distance1 * distance0 * 0.5f - 1.0f;
        case CellularReturnType_Distance2Div: return distance0 / distance1 - 1.0f;
        default: return 0.0f;
    }
}

// Perlin: the four corner gradients blended with the quintic fade.
float FastNoiseLite::singlePerlin(std::int32_t seedValue, float x, float y) const {
    const std::int32_t x0 = fastFloor(x);
    const std::int32_t y0 = fastFloor(y);
    const float xd0 = x - static_cast<float>(x0);
    const float yd0 = y - static_cast<float>(y0);
    const float xd1 = xd0 - 1.0f;
    const float yd1 = yd0 - 1.0f;
    const float xs = quintic(xd0);
    const float ys = quintic(yd0);
    const std::uint32_t xp0 = primed(x0, PrimeX);
    const std::uint32_t yp0 = primed(y0, PrimeY);
    const std::uint32_t xp1 = xp0 + PrimeX;
    const std::uint32_t yp1 = yp0 + PrimeY;

    // Each offset is taken from its own corner, so on a lattice point the one corner with full
    // weight has a zero offset and the noise is 0 there.
    const float top = lerp(gradient(seedValue, xp0, yp0, xd0, yd0), gradient(seedValue, xp1, yp0, xd1, yd0), xs);
    const float bottom = lerp(gradient(seedValue, xp0, yp1, xd0, yd1), gradient(seedValue, xp1, yp1, xd1, yd1), xs);
    return lerp(top, bottom, ys) * 1.4247691104677813f;
}

// Cubic value noise: the 4 × 4 lattice values around the cell, blended along x for each
// row and then across the rows.
float FastNoiseLite::singleValueCubic(std::int32_t seedValue, float x, float y) const {
    const std::int32_t x1 = fastFloor(x);
    const std::int32_t y1 = fastFloor(y);
    const float xs = x - static_cast<float>(x1);
    const float ys = y - static_cast<float>(y1);
    const std::uint32_t xp1 = primed(x1, PrimeX);
    const std::uint32_t yp1 = primed(y1, PrimeY);
    const std::uint32_t xp[4] = {xp1 - PrimeX, xp1, xp1 + PrimeX, xp1 + (PrimeX << 1)};
    const std::uint32_t yp[4] = {yp1 - PrimeY, yp1, yp1 + PrimeY, yp1 + (PrimeY << 1)};

    float rows[4];
    for (int r = 0; r < 4; ++r) {
        rows[r] = cubicLerp(latticeValue(seedValue, xp[0], yp[r]), latticeValue(seedValue, xp[1], yp[r]),
                            latticeValue(seedValue, xp[2], yp[r]), latticeValue(seedValue, xp[3], yp[r]), xs);
    }
    // `cubicLerp` can overshoot by a factor of 1.5 along each axis; dividing by 2.25 brings the
    // result back to -1 to 1.
    return cubicLerp(rows[0], rows[1], rows[2], rows[3], ys) * (1.0f / (1.5f * 1.5f));
}

// Value noise: the four corner values blended with the Hermite fade.
float FastNoiseLite::singleValue(std::int32_t seedValue, float x, float y) const {
    const std::int32_t x0 = fastFloor(x);
    const std::int32_t y0 = fastFloor(y);
    const float xs = hermite(x - static_cast<float>(x0));
    const float ys = hermite(y - static_cast<float>(y0));
    const std::uint32_t xp0 = primed(x0, PrimeX);
    const std::uint32_t yp0 = primed(y0, PrimeY);
    const std::uint32_t xp1 = xp0 + PrimeX;
    const std::uint32_t yp1 = yp0 + PrimeY;

    const float top = lerp(latticeValue(seedValue, xp0, yp0), latticeValue(seedValue, xp1, yp0), xs);
    const float bottom = lerp(latticeValue(seedValue, xp0, yp1), latticeValue(seedValue, xp1, yp1), xs);
    // Blending with weights between 0 and 1 can't leave the corner values' range, so no scale
    // factor follows.
    return lerp(top, bottom, ys);
}
