#include "audio/AudioSupport.hpp"

#include <SDL3/SDL.h>
#include <SDL3_mixer/SDL_mixer.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "audio/AudioFormats.hpp"

namespace Velmoradin::AudioSupport {
namespace {

constexpr const char* StreamFailed = "Failed to create SDL IO stream for audio asset: ";
constexpr const char* DecodeFailed = "Failed to decode audio asset: ";
constexpr const char* RomRoot = "/rom";
constexpr std::size_t FramesPerChunk = 16384;

struct StreamCloser {
    void operator()(SDL_IOStream* stream) const noexcept { SDL_CloseIO(stream); }
};

struct PropertiesCloser {
    void operator()(const SDL_PropertiesID* properties) const noexcept { SDL_DestroyProperties(*properties); }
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
    std::string joined = path.empty() || path.front() != '/' ? RomRoot : "";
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

// Properties that load `io` with one named decoder; 0 when SDL has no memory for them.
SDL_PropertiesID loadProperties(SDL_IOStream* io, const char* decoder) {
    const SDL_PropertiesID properties = SDL_CreateProperties();
    if (!properties) return 0;
    SDL_SetPointerProperty(properties, MIX_PROP_AUDIO_LOAD_IOSTREAM_POINTER, io);
    SDL_SetStringProperty(properties, MIX_PROP_AUDIO_DECODER_STRING, decoder);
    return properties;
}

}  // namespace

DecodedClip decodeClip(const std::vector<std::uint8_t>& bytes, int sampleFormat, int sampleRate, std::uint64_t maxBytes,
                       const std::string& path, std::string& failure) {
    const char* decoderName = chooseDecoder(bytes, path, AssetNotSound, failure);
    if (!decoderName) return {};
    SDL_ClearError();
    // Closed here rather than by the decoder, which leaves it open when it fails to start.
    std::unique_ptr<SDL_IOStream, StreamCloser> io(SDL_IOFromConstMem(bytes.data(), bytes.size()));
    if (!io) {
        failure = sdlErrorOr(StreamFailed + path);
        return {};
    }
    SDL_ClearError();
    const SDL_PropertiesID properties = loadProperties(io.get(), decoderName);
    const std::unique_ptr<const SDL_PropertiesID, PropertiesCloser> closeProperties(properties ? &properties : nullptr);
    std::unique_ptr<MIX_AudioDecoder, DecoderCloser> decoder(
        properties ? MIX_CreateAudioDecoder_IO(io.get(), false, properties) : nullptr);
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
    const char* decoderName = chooseDecoder(bytes, path, texts.notSound, failure);
    if (!decoderName) return nullptr;
    SDL_ClearError();
    std::unique_ptr<SDL_IOStream, StreamCloser> io(SDL_IOFromConstMem(bytes.data(), bytes.size()));
    if (!io) {
        failure = sdlErrorOr(StreamFailed + path);
        return nullptr;
    }
    SDL_ClearError();
    const SDL_PropertiesID properties = loadProperties(io.get(), decoderName);
    const std::unique_ptr<const SDL_PropertiesID, PropertiesCloser> closeProperties(properties ? &properties : nullptr);
    // Neither decoded ahead nor read on demand: the audio keeps its own copy of the encoded
    // bytes and decodes them as it plays, so `bytes` may go once this returns.
    MIX_Audio* audio = nullptr;
    if (properties) {
        SDL_SetPointerProperty(properties, MIX_PROP_AUDIO_LOAD_PREFERRED_MIXER_POINTER, mixer);
        audio = MIX_LoadAudioWithProperties(properties);
    }
    if (!audio) failure = sdlErrorOr(texts.decodeFailed + path);
    return audio;
}

}  // namespace Velmoradin::AudioSupport
