// PNG encoding of an 800x600 window capture, as the image module's `encode` does it, on
// two contents: a smooth scene (a radial gradient) and the worst case of noise.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "compositor/Gradient.hpp"
#include "compositor/PngEncode.hpp"

namespace {

// Each benchmark builds its RGBA pixels once, before timing starts, and then encodes the same
// buffer to PNG on every iteration. The size of the encoded image is reported beside the time, so
// a change in speed can be weighed against a change in compression.
constexpr int Width = 800;
constexpr int Height = 600;

std::vector<std::uint8_t> smoothCapture() {
    Orvek::GradientSpec spec;
    spec.width = Width;
    spec.height = Height;
    spec.radial = true;
    spec.stops = {{0, 0.1f, 0.2f, 0.6f, 1}, {0.6f, 0.9f, 0.5f, 0.1f, 1}, {1, 0, 0, 0, 1}};
    // Four bytes per pixel make 1,920,000 bytes; the cast makes the whole product a `size_t`
    // calculation.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(Width) * Height * 4);
    Orvek::rasterizeGradient(spec, pixels.data(), true);
    return pixels;
}

std::vector<std::uint8_t> noiseCapture() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(Width) * Height * 4);
    // The fixed seed repeats the same noise in every run, which keeps times and `png_bytes`
    // comparable.
    std::mt19937 random(7);
    // Bytes 3, 7, 11 and so on are alpha and stay opaque; the others keep the low eight bits of a
    // draw.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(random());
    return pixels;
}

void encode(benchmark::State& state, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> png;
    for (auto _ : state) {
        Orvek::encodePng(pixels.data(), Width, Height, png);
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(png.size());
}

void EncodePngCaptureSmooth(benchmark::State& state) { encode(state, smoothCapture()); }
void EncodePngCaptureNoise(benchmark::State& state) { encode(state, noiseCapture()); }

}  // namespace

BENCHMARK(EncodePngCaptureSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodePngCaptureNoise)->Unit(benchmark::kMillisecond);
