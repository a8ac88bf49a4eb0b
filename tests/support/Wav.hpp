/*
 * Builds the whole file in memory as a string: a 44-byte header, then the samples, with every
 * number written low byte first by one helper.
 */
#pragma once
// Sound fixtures made on the spot: a 16-bit PCM WAV file holding a sine tone.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

namespace TestSupport {

inline std::string sineWav(double frequency, double seconds, int sampleRate = 44100, double amplitude = 0.5,
                           int channels = 1) {
    const auto frames = static_cast<std::uint32_t>(seconds * sampleRate);
    const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
    std::string out;
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36. One
    // second of mono at 44100 Hz has 88200 data bytes and stores 88236 here.
    put(36 + dataBytes, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(sampleRate), 4);
    put(static_cast<std::uint32_t>(sampleRate * channels * 2), 4);
    put(static_cast<std::uint32_t>(channels * 2), 2);
    put(16, 2);
    out += "data";
    put(dataBytes, 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const double value = amplitude * std::sin(2 * std::numbers::pi * frequency * frame / sampleRate);
        // An amplitude up to 1 stays within 16 bits, peaking at 32767.
        const auto sample = static_cast<std::int16_t>(std::lround(value * 32767));
        // Each channel repeats the same sample, interleaved frame by frame.
        for (int channel = 0; channel < channels; ++channel) put(static_cast<std::uint16_t>(sample), 2);
    }
    return out;
}

}  // namespace TestSupport
