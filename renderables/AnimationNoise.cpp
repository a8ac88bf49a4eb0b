/*
 * Samples fractal noise along time for a key frame, one value per axis. `configure` builds a
 * generator from the frame, `configureFractal` does the part that leaves the noise type alone, and
 * `sample` turns a time into two coordinates. Each coordinate passes through `fractal`, which
 * returns 0 when the lattice arithmetic could overflow.
 */
#include "renderables/AnimationNoise.hpp"

#include <cmath>

namespace Orvek::AnimationNoise {

namespace {

// The generator turns coordinates into 32-bit lattice cells; past this the cell index
// would not fit.
constexpr float MaxCoordinate = 1.0e9f;

float fractal(const FastNoiseLite& noise, float x, float y, std::int32_t octaves) {
    // The last octave samples at the coordinate × frequency × 2^(octaves − 1), plus the skew.
    const float reach = (std::fabs(x) + std::fabs(y)) * std::fabs(noise.GetFrequency()) * 2.0f *
                        std::ldexp(1.0f, octaves > 0 ? octaves - 1 : 0);
    // The negated comparison also catches NaN. At frequency 1, x = 1000 reaches 16000 with 4
    // octaves and is sampled, but about 1.07e12 with 30 octaves and gives 0.
    if (!(reach < MaxCoordinate)) return 0.0f;
    return noise.GetNoise(x, y);
}

}  // namespace

FastNoiseLite::NoiseType noiseTypeFor(std::int32_t kind) {
    if (kind >= FastNoiseLite::NoiseType_OpenSimplex2 && kind <= FastNoiseLite::NoiseType_Value) {
        return static_cast<FastNoiseLite::NoiseType>(kind);
    }
    return FastNoiseLite::NoiseType_OpenSimplex2;
}

FastNoiseLite configure(const Animation::KeyFrame& frame) {
    FastNoiseLite noise;
    noise.SetNoiseType(noiseTypeFor(frame.noiseType));
    configureFractal(noise, frame);
    return noise;
}

void configureFractal(FastNoiseLite& noise, const Animation::KeyFrame& frame) {
    noise.SetSeed(frame.noiseSeed);
    noise.SetFrequency(frame.noiseFrequency);
    // A count of 4.9 becomes 4, 0.9 becomes 0 and 50 becomes `MaxOctaves`.
    const float octaves = std::trunc(frame.noiseOctaves);
    // NaN and negative counts give no octave; the comparison keeps the cast defined.
    const std::int32_t count =
        octaves >= 1.0f ? (octaves < static_cast<float>(MaxOctaves) ? static_cast<std::int32_t>(octaves) : MaxOctaves)
                        : 0;
    noise.SetFractalType(FastNoiseLite::FractalType_FBm);
    // The reach estimate in `fractal` assumes this doubling per octave; another value needs
    // another estimate there.
    noise.SetFractalLacunarity(2.0f);
    noise.SetFractalGain(0.5f);
    noise.SetFractalWeightedStrength(0.0f);
    noise.SetFractalOctaves(count);
}

Point sample(const Animation::KeyFrame& frame, double tau) { return sample(configure(frame), frame, tau); }

Point sample(const FastNoiseLite& noise, const Animation::KeyFrame& frame, double tau) {
    const std::int32_t octaves = noise.GetFractalOctaves();
    if (octaves == 0) return Point();
    const float f = frame.noiseFrequency;
    // Multiplied in double before narrowing, so a long running time loses less precision. The
    // generator applies its own frequency again in `GetNoise`, which is why `fractal` includes it
    // in the reach.
    const float x = static_cast<float>(static_cast<double>(frame.noiseTimeScale.x) * tau) * f;
    const float y = static_cast<float>(static_cast<double>(frame.noiseTimeScale.y) * tau) * f;
    return Point(fractal(noise, x, 0.0f, octaves), fractal(noise, 0.0f, y, octaves));
}

}  // namespace Orvek::AnimationNoise
