// Sound files through the whole audio system on SDL's dummy driver: every format SDL_mixer
// decodes still plays as a clip and as music, and headers its decoders would trip over (the
// division by zero channels, the x-law readers that write past their buffer, FLAC frames that
// disagree with their stream info) are refused with the reason, the process unharmed.
#include <gtest/gtest.h>

#include <string>

#include "audio/AudioFormats.hpp"
#include "audio/AudioSystem.hpp"
#include "audio/AudioTestSupport.hpp"
#include "audio/SoundFiles.hpp"
#include "audio/SoundSamples.hpp"

namespace {

using namespace AudioTest;
using Velmoradin::AudioSystem;

struct FormatCase {
    const char* name;  // also the file name under /rom
    Bytes bytes;
    const char* reason;  // a part of the refusal; null when the file plays
};

class AudioFormatsTest : public ::testing::Test {
protected:
    void mount(const std::vector<FormatCase>& cases) {
        for (const FormatCase& c : cases) dir.write(c.name, std::string(c.bytes.begin(), c.bytes.end()));
        assets.mountPath(dir.path(), "/rom");
    }
    AudioDriver driver{"dummy"};
    TestSupport::TempDir dir;
    Orvek::Assets assets;
    AudioSystem audio{assets};
};

Bytes withId3Tag(Bytes file) {
    // ID3v2.3, one TIT2 frame, then zero padding that the tag's size includes.
    Writer tag;
    tag.text("ID3"), tag.u8(3), tag.u8(0), tag.u8(0), tag.be32(32);
    tag.text("TIT2"), tag.be32(6), tag.be16(0), tag.u8(0), tag.text("tone.");
    while (tag.bytes.size() < 42) tag.u8(0);
    tag.raw(file);
    return tag.bytes;
}

Bytes patched(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (const std::uint8_t value : values) bytes.at(at++) = value;
    return bytes;
}

TEST_F(AudioFormatsTest, EveryFormatPlaysAsClipAndAsMusic) {
    const std::vector<FormatCase> cases = {
        {"pcm8.wav", wav({.bits = 8}), nullptr},
        {"pcm16-stereo.wav", wav({.channels = 2}), nullptr},
        {"pcm24.wav", wav({.bits = 24}), nullptr},
        {"pcm32-8ch.wav", wav({.channels = 8, .bits = 32}), nullptr},
        {"float64.wav", wav({.encoding = 3, .bits = 64}), nullptr},
        {"ima-adpcm.wav", imaAdpcmWav(), nullptr},
        {"looped.wav", wav({.chunks = {{"smpl", samplerChunk({{100, 199}, {300, 399}}, 2)}}}), nullptr},
        {"plain.aiff", aiff({}), nullptr},
        {"sowt.aifc", aiff({.aifc = true, .compression = "sowt", .channels = 2}), nullptr},
        {"float.aifc", aiff({.aifc = true, .compression = "fl32", .bits = 32}), nullptr},
        {"tone.flac", Samples::flac, nullptr},
        {"matching-frames.flac", flacOfMonoFrames(1, 16, 3), nullptr},
        {"tone.ogg", Samples::oggVorbis, nullptr},
        {"tone.opus", Samples::oggOpus, nullptr},
        {"tone.mp3", Samples::mp3, nullptr},
        {"tagged.mp3", withId3Tag(Samples::mp3), nullptr},
        {"tone.au", au(3, 1, 8000), nullptr},
        {"tone.voc", voc(), nullptr},
        {"stereo16.voc", vocOf16Bit(2), nullptr},
    };
    mount(cases);
    for (const FormatCase& c : cases) {
        std::string error;
        EXPECT_NE(audio.preload(c.name, &error), 0u) << c.name << ": " << error;
        EXPECT_NE(audio.playMusic(c.name, false, 1, "", &error, 1), 0u) << c.name << ": " << error;
    }
}

TEST_F(AudioFormatsTest, HeadersTheDecodersTrustAreRefusedWithTheReason) {
    const std::vector<FormatCase> cases = {
        // The 60-byte PCM WAV with 0 channels that divided by zero.
        {"zero-channels.wav", wav({.channels = 0, .data = Bytes(16, 0)}), "WAV: 0 channels"},
        {"256-channels.wav", wav({.channels = 256, .frames = 1}), "WAV: 256 channels"},
        {"9-channels.wav", wav({.channels = 9}), "WAV: 9 channels"},
        {"no-rate.wav", wav({.rate = 0}), "WAV: sample rate 0 Hz"},
        {"huge-rate.wav", wav({.rate = 4'000'000'000u}), "WAV: sample rate 4000000000 Hz"},
        {"alaw.wav", wav({.encoding = 6, .bits = 8}), "WAV: a-law and mu-law"},
        {"mulaw.wav", wav({.encoding = 7, .bits = 8}), "WAV: a-law and mu-law"},
        {"12-bit.wav", wav({.bits = 12}), "WAV: 12-bit samples"},
        {"loop-past-data.wav", wav({.chunks = {{"smpl", samplerChunk({{100, 5000}}, 1)}}}), "loop ends past the data"},
        {"loops-out-of-order.wav", wav({.chunks = {{"smpl", samplerChunk({{300, 399}, {100, 199}}, 2)}}}),
         "loops overlap or are out of order"},
        {"loop-count-lies.wav", wav({.chunks = {{"smpl", samplerChunk({}, 1000)}}}), "more loops than it holds"},
        {"unterminated-list.wav", wav({.chunks = {{"LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 4, 0, 0, 0, 'a', 'b', 'c', 'd'}}}}),
         "list text not terminated"},
        // The 4 KB AIFF-C files with a-law and mu-law data that crashed in the decoder.
        {"alaw.aifc", aiff({.aifc = true, .compression = "alaw", .bits = 8, .frames = 4000}), "compressed as \"alaw\""},
        {"ulaw.aifc", aiff({.aifc = true, .compression = "ulaw", .bits = 8, .frames = 4000}), "compressed as \"ulaw\""},
        {"alaw16.aifc", aiff({.aifc = true, .compression = "ALAW", .frames = 4000}), "compressed as \"ALAW\""},
        {"zero-channels.aiff", aiff({.channels = 0}), "AIFF: 0 channels"},
        {"no-rate.aiff", aiff({.rate = 0}), "AIFF: sample rate"},
        // The 75-byte FLAC whose stream info claims 8 channels of 32 bits over mono frames.
        {"8ch-32bit.flac", flacOfMonoFrames(8, 32, 3), "FLAC: 32-bit samples"},
        {"low-rate.flac", patched(Samples::flac, 18, {0, 0, 0x10}), "FLAC: sample rate 1 Hz"},
        // Comments, then no last block: the library's reader failed after keeping the comments.
        {"endless-metadata.flac", patched(Samples::flac, 42, {0x04}), "FLAC: metadata block past the end"},
        {"zero-channels.ogg", patched(Samples::oggVorbis, 28 + 11, {0}), "Ogg Vorbis: 0 channels"},
        {"9-channels.opus", patched(Samples::oggOpus, 28 + 9, {9}), "Ogg Opus: 9 channels"},
        {"3-channels-unmapped.opus", patched(Samples::oggOpus, 28 + 9, {3}), "without a channel mapping"},
        {"zero-channels.au", au(3, 0, 8000), "AU: 0 channels"},
        {"g721.au", au(23, 1, 8000), "AU: encoding 23"},
        {"zero-channels.voc", vocOf16Bit(0), "VOC: 0 channels"},
        {"long-text.voc", vocOf16Bit(1, 0x800000), "VOC: text block past the end of the file"},
        {"text.mp3", Bytes(200, 'x'), "not a sound format"},
        {"tag-only.mp3", withId3Tag({}), "no sound data"},
        {"bare-wave.wav", patched(wav({}), 0, {'W', 'A', 'V', 'E'}), "not a sound format"},
    };
    mount(cases);
    for (const FormatCase& c : cases) {
        std::string error;
        EXPECT_EQ(audio.preload(c.name, &error), 0u) << c.name;
        EXPECT_EQ(error.rfind(std::string("Audio asset is not a sound that can be played: ") + c.name + " (", 0), 0u)
            << c.name << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        error.clear();
        EXPECT_EQ(audio.playMusic(c.name, false, 1, "", &error, 1), 0u) << c.name;
        EXPECT_EQ(error.rfind(std::string("Music asset is not a sound that can be played: ") + c.name + " (", 0), 0u)
            << c.name << ": " << error;
    }
    EXPECT_FALSE(audio.isMusicPlaying());
}

// libFLAC's reader followed each frame's own channel count and sample size past the buffer
// sized by the stream info; the FLAC reader now used refuses such frames.
TEST_F(AudioFormatsTest, FlacFramesThatDisagreeWithTheStreamInfoGiveNoSound) {
    const std::vector<FormatCase> cases = {
        {"8ch-24bit.flac", flacOfMonoFrames(8, 24, 40), nullptr},
        {"mono-24bit.flac", flacOfMonoFrames(1, 24, 40), nullptr},
    };
    mount(cases);
    for (const FormatCase& c : cases) {
        std::string error;
        EXPECT_EQ(audio.preload(c.name, &error), 0u) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(AudioFormatsCheck, LeadingTagsAreSkippedAsTheLibraryDoes) {
    using Velmoradin::AudioFormats::check;
    const Bytes tagged = withId3Tag(Samples::mp3);
    EXPECT_EQ(check(tagged.data(), tagged.size()).refusal, "");
    EXPECT_EQ(check(tagged.data(), tagged.size()).decoders.front(), std::string("MPG123"));
    const Bytes taggedFlac = withId3Tag(Samples::flac);
    EXPECT_EQ(check(taggedFlac.data(), taggedFlac.size()).decoders.front(), std::string("DRFLAC"));
    Bytes longTag = withId3Tag(Samples::mp3);
    longTag[6] = 0x7f;  // a tag of about 254 MiB in a file of 800 bytes
    EXPECT_EQ(check(longTag.data(), longTag.size()).refusal, "a leading tag longer than the file");
    EXPECT_TRUE(check(longTag.data(), longTag.size()).decoders.empty());
}

}  // namespace
