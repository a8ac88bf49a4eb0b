#pragma once
// Coherent noise of animation key frames: two fractal samples (one per axis) taken along
// time, as renderables and cameras add them to their pose.
//
// Threads: every call builds its own generator settings on the stack, so boards animating
// on different threads never share or reconfigure one generator and need no lock.
#include <cstdint>

#include "core/Noise.hpp"
#include "core/Point.hpp"
#include "renderables/Animation.hpp"

namespace Orvek::AnimationNoise {

// Octave counts above this add nothing a float can hold (0.5^30 of the first octave) but
// would cost time per frame; a script asking for more gets this many.
inline constexpr std::int32_t MaxOctaves = 30;

// The generator type of a key frame's noise kind: each of the generator's own types
// (0 OpenSimplex2, 1 OpenSimplex2S, 2 cellular, 3 Perlin, 4 cubic value, 5 value) stays
// itself; anything else is the generator's first type, OpenSimplex2.
FastNoiseLite::NoiseType noiseTypeFor(std::int32_t kind);

// The generator set up as a key frame asks: type, seed, frequency, octaves (truncated and
// limited to 0..MaxOctaves), FBm with lacunarity 2, gain 0.5 and weighted strength 0.
FastNoiseLite configure(const Animation::KeyFrame& frame);

// Everything of `configure` but the noise type, on a generator the caller keeps (a
// camera's own, whose type follows rules of its own).
void configureFractal(FastNoiseLite& noise, const Animation::KeyFrame& frame);

// n.x at (timeScale.x × τ × f, 0) and n.y at (0, timeScale.y × τ × f), with f the frame's
// frequency. A coordinate that is not finite, or so far out that the lattice arithmetic
// would overflow, samples as 0.
Point sample(const Animation::KeyFrame& frame, double tau);

// The same through a generator already configured for `frame`.
Point sample(const FastNoiseLite& noise, const Animation::KeyFrame& frame, double tau);

}  // namespace Orvek::AnimationNoise
