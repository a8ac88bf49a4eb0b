// A seeded mutation loop over sound files: every mutant of a WAV, AIFF, AIFF-C, FLAC, Ogg
// Vorbis, Ogg Opus, MP3, AU or VOC sample goes through the clip decoder (the header checks, then
// SDL_mixer's decoder for the format), which must refuse it or decode it within its limit.
// Short by default; a long run sets the count:
//   VELMORADIN_FUZZ_ITERATIONS=200000 ./velmoradin_tests --gtest_filter='AudioFuzz.*'
// (VELMORADIN_FUZZ_SEED picks another seed).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <SDL3_mixer/SDL_mixer.h>

#include "audio/AudioSupport.hpp"
#include "audio/SoundFiles.hpp"
#include "audio/SoundSamples.hpp"
#include "network/FuzzSupport.hpp"

namespace {

using namespace AudioTest;
using NetworkTest::fromEnvironment;
using NetworkTest::Mutator;

struct Seed {
    const char* name;
    Bytes bytes;
    std::vector<std::size_t> fields;  // offsets of sizes, counts and format fields
    bool ogg = false;                 // pages get their checksums back after a mutation
};

std::vector<Seed> seeds() {
    const Bytes id3Mp3 = [] {
        Writer tag;
        tag.text("ID3"), tag.u8(3), tag.u8(0), tag.u8(0), tag.be32(20);
        tag.text("TIT2"), tag.be32(6), tag.be16(0), tag.u8(0), tag.text("tone.");
        tag.u8(0), tag.u8(0), tag.u8(0), tag.u8(0);
        tag.raw(Samples::mp3);
        return tag.bytes;
    }();
    return {
        {"wav", wav({.frames = 200}), {4, 16, 20, 22, 24, 32, 34, 40}},
        {"wav looped", wav({.frames = 200, .chunks = {{"smpl", samplerChunk({{10, 49}, {60, 99}}, 2)}}}),
         {4, 16, 22, 44, 72, 88, 92, 112, 116}},
        {"wav list", wav({.frames = 100, .chunks = {{"LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 4, 0, 0, 0, 'a', 'b', 'c', 0}}}}),
         {4, 16, 44, 56}},
        {"wav ima adpcm", imaAdpcmWav(), {4, 16, 22, 32, 34, 36, 38, 44}},
        {"aiff", aiff({.frames = 200}), {4, 16, 20, 22, 26, 28, 42, 46, 50}},
        {"aifc sowt", aiff({.aifc = true, .compression = "sowt", .channels = 2, .frames = 100}), {4, 16, 28, 30, 34, 46}},
        {"flac", Samples::flac, {4, 8, 12, 18, 42, 46}},
        {"ogg vorbis", Samples::oggVorbis, {14, 18, 22, 26, 39, 40, 56}, true},
        {"ogg opus", Samples::oggOpus, {14, 18, 22, 26, 37, 40, 46}, true},
        {"mp3", Samples::mp3, {0, 4, 8}},
        {"mp3 tagged", id3Mp3, {4, 6, 14, 30}},
        {"au", au(3, 1, 8000), {4, 8, 12, 16, 20}},
        {"voc", voc(), {20, 22, 24, 26, 27, 30}},
        {"voc 16-bit", vocOf16Bit(2), {20, 26, 27, 35, 36, 39, 41, 43}},
    };
}

TEST(AudioFuzz, MutatedSoundFilesAreRefusedOrDecoded) {
    const std::uint64_t iterations = fromEnvironment("VELMORADIN_FUZZ_ITERATIONS", 3'000);
    const std::uint64_t seed = fromEnvironment("VELMORADIN_FUZZ_SEED", 0x50'0e'da'7a);
    constexpr std::uint64_t MaxDecodedBytes = 1 << 18;
    ASSERT_TRUE(MIX_Init()) << SDL_GetError();
    const std::vector<Seed> samples = seeds();
    std::vector<Mutator> mutators;
    for (std::size_t i = 0; i < samples.size(); ++i) mutators.emplace_back(seed + i, samples[i].fields);
    Mutator pick(seed ^ 0xffff, {});

    std::vector<std::uint64_t> decoded(samples.size()), refused(samples.size());
    for (std::uint64_t i = 0; i < iterations; ++i) {
        const std::size_t which = pick.below(samples.size());
        Bytes bytes = samples[which].bytes;
        mutators[which].mutate(bytes);
        if (samples[which].ogg) fixOggChecksums(bytes);
        std::string failure;
        auto clip = Velmoradin::AudioSupport::decodeClip(bytes, SDL_AUDIO_F32, 48000, MaxDecodedBytes, "fuzz", failure);
        if (clip.audio) {
            ++decoded[which];
            ASSERT_LE(clip.bytes, MaxDecodedBytes) << samples[which].name << " at iteration " << i;
            MIX_DestroyAudio(clip.audio);
        } else {
            ++refused[which];
            ASSERT_FALSE(failure.empty()) << samples[which].name << " at iteration " << i;
        }
    }
    MIX_Quit();
    // Most mutants keep a valid header and still decode; the header fields make others refused.
    for (std::size_t i = 0; i < samples.size() && iterations >= 3'000; ++i) {
        EXPECT_GT(decoded[i], 0u) << samples[i].name;
        EXPECT_GT(refused[i], 0u) << samples[i].name;
    }
}

}  // namespace
