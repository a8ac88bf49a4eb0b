#pragma once
// Small pieces of the audio system that need no lock: SDL error texts, failure results, id
// counters, the path rule for script asset paths and the bounded clip decoder.
//
// Threads: pure functions, callable from any thread; the decoder needs SDL_mixer initialised.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/TextEscape.hpp"

struct MIX_Audio;
struct MIX_Mixer;

namespace Velmoradin::AudioSupport {

// SDL's error text of this thread when it has one, else the fallback; never both joined.
// SDL keeps an error text after later calls succeed, so clear it before the call whose
// failure is reported.
std::string sdlErrorOr(const std::string& fallback);

// SDL keeps per-thread state (its error text) that it frees by itself only for threads it
// created. Called on every thread that enters the audio system, it frees that state when
// the thread ends.
void releaseSdlStateAtThreadExit();

// Every failure of the audio system leaves through here. Most messages end in the path the
// caller gave, which may be any length: a long one is shortened around its middle, keeping
// the text's start and the path's end.
template <typename Result>
Result fail(std::string* error, std::string message, Result result) {
    if (error) *error = message.size() > MaxEchoedLength ? shortenedForMessage(message) : std::move(message);
    return result;
}

// Hands out `next` and moves it on. 0 is the failure value and never handed out, nor is an
// id that `inUse` still answers for once the counter has gone round.
template <typename InUse>
std::uint32_t takeId(std::uint32_t& next, InUse&& inUse) {
    while (next == 0 || inUse(next)) ++next;
    return next++;
}

// The virtual path that a script's asset path names: a relative path lies under /rom, and
// "." segments and doubled slashes drop out. False for a path with a ".." segment: scripts
// name files of the virtual tree only, never a place outside it.
bool treePath(const std::string& path, std::string& out);

struct PcmFree {
    void operator()(std::uint8_t* samples) const noexcept { std::free(samples); }
};
using Pcm = std::unique_ptr<std::uint8_t, PcmFree>;

// A clip decoded ahead: `audio` plays straight from `pcm`, so `pcm` outlives it.
struct DecodedClip {
    MIX_Audio* audio = nullptr;
    Pcm pcm;
    std::uint64_t bytes = 0;  // the size of `pcm`
};

// Decodes a whole encoded file to PCM of the given SDL sample format and rate (keeping the
// file's channels), giving up as soon as more than `maxBytes` come out. The file's header is
// checked first (AudioFormats) and only the decoder of its format reads it. No audio, and
// `failure` set, when the bytes are refused, cannot be decoded or decode to too much.
DecodedClip decodeClip(const std::vector<std::uint8_t>& bytes, int sampleFormat, int sampleRate, std::uint64_t maxBytes,
                       const std::string& path, std::string& failure);

// Encoded audio for streaming on `mixer`: checked as above, then held (encoded) by the
// returned audio, which decodes while a track plays it. Null, and `failure` set, when refused.
// `texts` are the prefixes of the two failures, before the path.
struct StreamTexts {
    const char* notSound;
    const char* streamFailed;
    const char* decodeFailed;
};
MIX_Audio* loadStreamed(const std::vector<std::uint8_t>& bytes, MIX_Mixer* mixer, const std::string& path,
                        const StreamTexts& texts, std::string& failure);

// Shared texts of the failures above.
inline constexpr const char* AssetTooLarge = "Audio asset is too large: ";
inline constexpr const char* AssetNotSound = "Audio asset is not a sound that can be played: ";

}  // namespace Velmoradin::AudioSupport
