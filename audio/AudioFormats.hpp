#pragma once
// The checks an encoded sound passes before SDL_mixer's decoders see it. Sound files are
// data that mods and downloads bring, and several decoders trust their headers: a WAV with
// 0 channels divides by zero, the a-law and mu-law readers write past their buffer, loop
// points past the data and unterminated text chunks read past theirs. So each format's
// header is read here the way its decoder will read it, and what is not sound (or not a
// sound those decoders handle safely) is refused with the reason.
//
// What passes: WAV (PCM, float, MS and IMA ADPCM), AIFF and AIFF-C (PCM, float), FLAC, Ogg
// Vorbis, Ogg Opus, Ogg FLAC, MP3 (MPEG audio layers I to III), AU (PCM, mu-law), VOC (at
// most 4,096 blocks), and MIDI by its signature; each with 1 to 8 channels and, where the file
// states it, a sample rate of 1,000 to 768,000 Hz. A leading ID3v2 or APE tag is skipped as
// SDL_mixer skips it.
// Each format names the decoders that may read it, so a file is never tried on the decoders
// of other formats.
//
// Threads: pure functions, callable from any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Velmoradin::AudioFormats {

inline constexpr int MaxChannels = 8;  // what SDL's audio streams carry
inline constexpr std::uint32_t MinSampleRate = 1'000;
inline constexpr std::uint32_t MaxSampleRate = 768'000;

struct Verdict {
    // SDL_mixer's decoders for the format, preferred first; empty when the file is refused.
    std::span<const char* const> decoders;
    std::string refusal;  // why not, such as "WAV: 0 channels"; empty when accepted
};
Verdict check(const std::uint8_t* data, std::size_t size);

}  // namespace Velmoradin::AudioFormats
