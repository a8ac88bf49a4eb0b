// What the audio system actually puts out, written to a file by SDL's disk driver: positional
// panning between the channels, silence beyond the range, and bus and master volumes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "audio/AudioSystem.hpp"
#include "audio/AudioTestSupport.hpp"

namespace {

using Velmoradin::AudioSystem;

struct Loudness {
    double left = 0;
    double right = 0;
    bool silent = true;
};

// RMS of each channel between the first and the last frame that is not silent. The disk
// driver writes the device format, which is 16-bit stereo here.
Loudness measure(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> frames(bytes.size() / 2);
    std::memcpy(frames.data(), bytes.data(), frames.size() * 2);
    const std::size_t count = frames.size() / 2;
    std::size_t first = count;
    std::size_t last = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (frames[2 * i] == 0 && frames[2 * i + 1] == 0) continue;
        first = std::min(first, i);
        last = i;
    }
    Loudness loudness;
    if (first > last) return loudness;
    double left = 0;
    double right = 0;
    for (std::size_t i = first; i <= last; ++i) {
        left += double(frames[2 * i]) * frames[2 * i];
        right += double(frames[2 * i + 1]) * frames[2 * i + 1];
    }
    const double span = double(last - first + 1);
    return {std::sqrt(left / span), std::sqrt(right / span), false};
}

// Byte offset of the first frame that is not silent, or none.
std::optional<std::uintmax_t> firstSound(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        if (std::memcmp(bytes.data() + i, "\0\0\0\0", 4) != 0) return i;
    }
    return std::nullopt;
}

// Plays the looping 1 kHz tone as `start` sets it up until the disk driver has written about
// half a second of it, and measures the file. The driver writes silence until the mixer
// starts the track, which on a loaded machine can take a while, so the half second counts
// from the first sound; a source that stays silent is given two seconds of output.
Loudness playAndMeasure(const std::function<void(AudioSystem&)>& start) {
    static int run = 0;
    TestSupport::TempDir out;
    const std::string file = out.path() + "/out-" + std::to_string(++run) + ".raw";
    AudioTest::AudioDriver driver("disk", file);
    AudioTest::SoundFolder sounds;
    AudioSystem audio(sounds.assets);
    start(audio);
    constexpr std::uintmax_t HalfSecond = 44100 * 4 / 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        if (!ec && size >= HalfSecond) {
            const auto sound = firstSound(file);
            if (sound ? size >= *sound + HalfSecond : size >= 4 * HalfSecond) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    audio.shutdown();  // closes the file
    return measure(file);
}

AudioSystem::SpatialOptions at(float x, float y) {
    AudioSystem::SpatialOptions options;
    options.enabled = true;
    options.x = x;
    options.y = y;
    return options;
}

TEST(AudioOutput, PanningBusAndMasterVolumesShapeWhatIsHeard) {
    const AudioSystem::SpatialOptions right = at(20, 0);
    const auto tone = [&](AudioSystem& audio, const AudioSystem::SpatialOptions* where, const char* bus) {
        ASSERT_NE(audio.play("tone.wav", true, 1, where, bus, nullptr, 1), 0u);
    };
    const Loudness panned = playAndMeasure([&](AudioSystem& audio) { tone(audio, &right, "sfx"); });
    ASSERT_FALSE(panned.silent);
    // Gains 0.2564102 and 0.4441155: right over left is the square root of 3.
    EXPECT_NEAR(panned.right / panned.left, std::sqrt(3.0), std::sqrt(3.0) * 0.01);

    const AudioSystem::SpatialOptions far = at(50, 0);
    EXPECT_TRUE(playAndMeasure([&](AudioSystem& audio) { tone(audio, &far, "sfx"); }).silent)
        << "a source beyond the maximum distance is silent";

    const Loudness bus = playAndMeasure([&](AudioSystem& audio) {
        audio.setBusVolume("sfx", 0.5f);
        tone(audio, &right, "sfx");
    });
    EXPECT_NEAR(bus.left / panned.left, 0.5, 0.01);
    EXPECT_NEAR(bus.right / panned.right, 0.5, 0.01);

    const Loudness master = playAndMeasure([&](AudioSystem& audio) {
        audio.setMasterVolume(0.25f);
        tone(audio, &right, "sfx");
    });
    EXPECT_NEAR(master.left / panned.left, 0.25, 0.01);
    EXPECT_NEAR(master.right / panned.right, 0.25, 0.01);
}

}  // namespace
