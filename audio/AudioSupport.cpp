#include "audio/AudioSupport.hpp"

#include <SDL3/SDL.h>
#include <SDL3_mixer/SDL_mixer.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "assets/AssetPaths.hpp"
#include "audio/AudioFormats.hpp"

namespace Velmoradin::AudioSupport {
namespace {

constexpr const char* StreamFailed = "Failed to create SDL IO stream for audio asset: ";
constexpr const char* DecodeFailed = "Failed to decode audio asset: ";
constexpr std::size_t FramesPerChunk = 16384;

struct StreamCloser {
    void operator()(SDL_IOStream* stream) const noexcept { SDL_CloseIO(stream); }
};

struct DecoderCloser {
    void operator()(MIX_AudioDecoder* decoder) const noexcept { MIX_DestroyAudioDecoder(decoder); }
};

}  // namespace

void releaseSdlStateAtThreadExit() {
    struct Release {
        ~Release() { SDL_CleanupTLS(); }
    };
    thread_local Release release;
    (void)release;
}

std::string sdlErrorOr(const std::string& fallback) {
    const char* text = SDL_GetError();
    return text && *text ? std::string(text) : fallback;
}

bool treePath(const std::string& path, std::string& out) {
    std::string joined = path.empty() || path.front() != '/' ? Orvek::AssetPaths::ScriptRoot : "";
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string_view segment(path.data() + pos, end - pos);
        if (segment == "..") return false;
        if (!segment.empty() && segment != ".") {
            joined += '/';
            joined += segment;
        }
        pos = end + 1;
    }
    out = joined.empty() ? "/" : std::move(joined);
    return true;
}

namespace {

// The first of the format's decoders that this SDL_mixer offers; null with `failure` set when
// the header is refused or no such decoder is there.
const char* chooseDecoder(const std::vector<std::uint8_t>& bytes, const std::string& path, const char* refusedPrefix,
                          std::string& failure) {
    const AudioFormats::Verdict verdict = AudioFormats::check(bytes.data(), bytes.size());
    if (!verdict.refusal.empty()) {
        failure = refusedPrefix + path + " (" + verdict.refusal + ")";
        return nullptr;
    }
    const int available = MIX_GetNumAudioDecoders();
    for (const char* wanted : verdict.decoders) {
        for (int i = 0; i < available; ++i) {
            const char* name = MIX_GetAudioDecoder(i);
            if (name && SDL_strcasecmp(name, wanted) == 0) return wanted;
        }
    }
    failure = refusedPrefix + path + " (no decoder for its format)";
    return nullptr;
}

// A memory stream over a checked file and the properties that load it with its format's
// decoder. `open` fails, with `failure` set, when the file is refused or SDL has no memory.
struct Load {
    std::unique_ptr<SDL_IOStream, StreamCloser> io;
    SDL_PropertiesID properties = 0;
    Load() = default;
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    ~Load() {
        if (properties) SDL_DestroyProperties(properties);
    }
    bool open(const std::vector<std::uint8_t>& bytes, const std::string& path, const char* notSound,
              const char* streamFailed, std::string& failure) {
        const char* decoder = chooseDecoder(bytes, path, notSound, failure);
        if (!decoder) return false;
        SDL_ClearError();
        io.reset(SDL_IOFromConstMem(bytes.data(), bytes.size()));
        if (io) properties = SDL_CreateProperties();
        if (!io || !properties) {
            failure = sdlErrorOr(streamFailed + path);
            return false;
        }
        SDL_SetPointerProperty(properties, MIX_PROP_AUDIO_LOAD_IOSTREAM_POINTER, io.get());
        SDL_SetStringProperty(properties, MIX_PROP_AUDIO_DECODER_STRING, decoder);
        SDL_ClearError();
        return true;
    }
};

}  // namespace

DecodedClip decodeClip(const std::vector<std::uint8_t>& bytes, int sampleFormat, int sampleRate, std::uint64_t maxBytes,
                       const std::string& path, std::string& failure) {
    // The stream is closed by `load` rather than by the decoder, which leaves it open when it
    // fails to start.
    Load load;
    if (!load.open(bytes, path, AssetNotSound, StreamFailed, failure)) return {};
    std::unique_ptr<MIX_AudioDecoder, DecoderCloser> decoder(MIX_CreateAudioDecoder_IO(load.io.get(), false, load.properties));
    SDL_AudioSpec spec{};
    if (!decoder || !MIX_GetAudioDecoderFormat(decoder.get(), &spec) || spec.channels < 1) {
        failure = sdlErrorOr(DecodeFailed + path);
        return {};
    }
    spec.format = static_cast<SDL_AudioFormat>(sampleFormat);
    spec.freq = sampleRate;
    const std::size_t chunk = FramesPerChunk * static_cast<std::size_t>(SDL_AUDIO_FRAMESIZE(spec));

    // Grown by doubling and trimmed at the end; the limit is checked as the samples come, so a
    // small file that claims hours of sound costs no more than the limit.
    Pcm pcm;
    std::size_t size = 0;
    std::size_t capacity = 0;
    while (true) {
        if (capacity - size < chunk) {
            const std::size_t ceiling = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, SIZE_MAX / 2)) + chunk;
            const std::size_t grown = std::max(std::min(capacity * 2, ceiling), size + chunk);
            auto* larger = static_cast<std::uint8_t*>(std::realloc(pcm.get(), grown));
            if (!larger) {
                failure = AssetTooLarge + path;
                return {};
            }
            (void)pcm.release();
            pcm.reset(larger);
            capacity = grown;
        }
        SDL_ClearError();
        const int decoded = MIX_DecodeAudio(decoder.get(), pcm.get() + size, static_cast<int>(chunk), &spec);
        if (decoded < 0) {
            failure = sdlErrorOr(DecodeFailed + path);
            return {};
        }
        if (decoded == 0) break;
        size += static_cast<std::size_t>(decoded);
        if (size > maxBytes) {
            failure = AssetTooLarge + path;
            return {};
        }
    }
    decoder.reset();
    if (size > 0 && size < capacity) {
        if (auto* trimmed = static_cast<std::uint8_t*>(std::realloc(pcm.get(), size))) {
            (void)pcm.release();
            pcm.reset(trimmed);
        }
    }
    SDL_ClearError();
    MIX_Audio* audio = size > 0 ? MIX_LoadRawAudioNoCopy(nullptr, pcm.get(), size, &spec, false) : nullptr;
    if (!audio) {
        failure = sdlErrorOr(DecodeFailed + path);
        return {};
    }
    return {audio, std::move(pcm), size};
}

MIX_Audio* loadStreamed(const std::vector<std::uint8_t>& bytes, MIX_Mixer* mixer, const std::string& path,
                        const StreamTexts& texts, std::string& failure) {
    Load load;
    if (!load.open(bytes, path, texts.notSound, texts.streamFailed, failure)) return nullptr;
    // Neither decoded ahead nor read on demand: the audio keeps its own copy of the encoded
    // bytes and decodes them as it plays, so `bytes` may go once this returns.
    SDL_SetPointerProperty(load.properties, MIX_PROP_AUDIO_LOAD_PREFERRED_MIXER_POINTER, mixer);
    MIX_Audio* audio = MIX_LoadAudioWithProperties(load.properties);
    if (!audio) failure = sdlErrorOr(texts.decodeFailed + path);
    return audio;
}

}  // namespace Velmoradin::AudioSupport
