// Decoding clips, starting voices and replacing the music.
#include <SDL3/SDL.h>
#include <SDL3_mixer/SDL_mixer.h>

#include <algorithm>
#include <cmath>

#include "assets/AssetPaths.hpp"
#include "assets/Assets.hpp"
#include "audio/AudioSupport.hpp"
#include "audio/AudioSystem.hpp"

namespace Velmoradin {
namespace {

using AudioSupport::fail;
using AudioSupport::sdlErrorOr;
using AudioSupport::takeId;

constexpr const char* AudioPathEmpty = "Audio path cannot be empty";
constexpr const char* ClipCacheLookupFailed = "Audio clip cache lookup failed: ";
constexpr const char* ClipNotFound = "Audio clip not found";
constexpr const char* ClipNotDecoded = "Audio clip has no decoded data: ";
constexpr const char* PitchNotFinite = "Audio pitch must be a finite number";
constexpr const char* VolumeNotFinite = "Audio volume must be a finite number";
constexpr const char* PositionNotFinite = "Audio position, distances and rolloff must be finite numbers";
constexpr const char* TrackFailed = "Failed to create audio track";
constexpr const char* AssignFailed = "Failed to assign audio clip to track: ";
constexpr const char* VoiceFailed = "Failed to create audio voice";
constexpr const char* SetPitchFailed = "Failed to set audio pitch: ";
constexpr const char* PlayFailed = "Failed to play audio clip: ";
constexpr const char* MusicPathEmpty = "Music path cannot be empty";
constexpr const char* MusicPitchNotFinite = "Music pitch must be a finite number";
constexpr const char* MusicVolumeNotFinite = "Music volume must be a finite number";
constexpr const char* ClipCacheFull = "Audio clip cache is full (every cached clip is playing): ";
constexpr const char* MusicTrackFailed = "Failed to create music track: ";
constexpr const char* MusicStreamFailed = "Failed to create music stream: ";
constexpr const char* MusicDecodeFailed = "Failed to decode music asset: ";
constexpr const char* MusicNotSound = "Music asset is not a sound that can be played: ";
constexpr const char* MusicPitchFailed = "Failed to set music pitch: ";
constexpr const char* MusicPlayFailed = "Failed to play music asset: ";
// Looked up by MIX_PlayTrack in the options that startTrack builds; the value counts repeats after
// the first pass, so 0 plays once and -1 never ends.
constexpr const char* LoopsProperty = "SDL_mixer.play.loops";
// Stands in when the mixer cannot tell its format or tells a rate of 0 or less, so that decoding
// still has a positive rate to aim for.
constexpr int FallbackSampleRate = 48000;

// Prefixes for readAsset, which appends the caller's path to the one that fits, so each ends in a
// colon and a space.
constexpr AudioSystem::AssetTexts ClipTexts{"Audio asset not found: ", AudioSupport::AssetTooLarge,
                                            "Audio path leaves the virtual file tree: "};
constexpr AudioSystem::AssetTexts MusicTexts{"Music asset not found: ", "Music asset is too large: ",
                                             "Music path leaves the virtual file tree: "};
// The fields are all plain C strings in the order notSound, streamFailed, decodeFailed: swapping
// two would still compile and report the wrong cause.
constexpr AudioSupport::StreamTexts MusicStreamTexts{MusicNotSound, MusicStreamFailed, MusicDecodeFailed};

// The clip cache's key: the file's key in the tree (its normalised path, letter case folded
// as the mounts fold it), so that every spelling of one file ("a.wav", "./A.wav",
// "/rom//a.wav") shares one clip. False for a path outside the tree.
bool clipKey(const std::string& path, std::string& key) {
    std::string tree;
    if (!AudioSupport::treePath(path, tree)) return false;
    // A path the tree cannot hold (a ':' or '\\') keeps its spelling: no mount serves it.
    std::string normal;
    // Folding comes last and applies to both outcomes, so even a path that cannot be normalised
    // gets one key for its upper and lower case spellings.
    key = Orvek::AssetPaths::foldKey(Orvek::AssetPaths::normalizeVirtualPath(tree, normal) ? normal : tree);
    return true;
}

// Leaves out listenerX and listenerY, because playClipUnlocked overwrites them with the system's
// own listener, which setListenerPosition keeps finite.
bool spatialFinite(const AudioSystem::SpatialOptions& options) {
    return std::isfinite(options.x) && std::isfinite(options.y) && std::isfinite(options.minDistance) &&
           std::isfinite(options.maxDistance) && std::isfinite(options.rolloff);
}

// Plays once, or repeats for ever. Without a property set the track plays once.
bool startTrack(MIX_Track* track, bool loop) {
    const SDL_PropertiesID options = SDL_CreateProperties();
    if (options) SDL_SetNumberProperty(options, LoopsProperty, loop ? -1 : 0);
    // Cleared again after the property calls, so that the caller's sdlErrorOr reports what
    // MIX_PlayTrack said and not a failure to create the options.
    SDL_ClearError();
    const bool started = MIX_PlayTrack(track, options);
    if (options) SDL_DestroyProperties(options);
    return started;
}

}  // namespace

// Runs slow work with the lock released and holds it again on return, even when the work throws.
// The work must not touch state that the lock guards, and iterators or lookups made before the
// call are out of date after it, since other threads may have changed the maps.
template <typename Work>
auto AudioSystem::whileUnlocked(Lock& lock, Work&& work) {
    // Counted while the lock is still held: a shutdown that takes the lock next already sees this
    // load and waits for it.
    ++inFlightLoads;
    lock.unlock();
    struct Relock {
        AudioSystem& system;
        Lock& lock;
        ~Relock() {
            // The counter is guarded by the lock, so locking comes first. The last load to finish
            // wakes shutdown, which cannot go on until this thread lets go of the lock again.
            lock.lock();
            if (--system.inFlightLoads == 0) system.loadsDone.notify_all();
        }
    } relock{*this, lock};
    return work();
}

// Uses nothing of the system but `assets`, which is why it can run inside whileUnlocked. On
// failure the text goes to `failure` instead of the caller's error, and is passed on once the lock
// is back.
bool AudioSystem::readAsset(const std::string& path, std::uint64_t maxBytes, const AssetTexts& texts,
                            std::vector<std::uint8_t>& bytes, std::string& failure) const {
    std::string virtualPath;
    if (!AudioSupport::treePath(path, virtualPath)) {
        failure = texts.outsideTree + path;
        return false;
    }
    bool tooLarge = false;
    // An empty file counts as not found, as there is nothing in it to decode; only a file over
    // `maxBytes` gets the other text.
    if (assets.getFromTree(bytes, virtualPath, maxBytes, &tooLarge) && !bytes.empty()) return true;
    failure = (tooLarge ? texts.tooLarge : texts.notFound) + path;
    return false;
}

std::uint32_t AudioSystem::preload(const std::string& path, std::string* error) {
    Lock lock = enter();
    return preloadUnlocked(lock, path, error);
}

// Despite the name, the caller holds the lock, and it may be released and retaken in here while
// the file is read and decoded. The cache is therefore searched twice: before the load, to avoid
// it, and after it, to keep one clip per file. Returns 0 on failure.
std::uint32_t AudioSystem::preloadUnlocked(Lock& lock, const std::string& path, std::string* error) {
    if (path.empty()) return fail(error, AudioPathEmpty, 0u);
    // A shutdown that waits for running loads has let go of the lock, so this call could slip in;
    // it waits instead of adding a load whose clip would be dropped at once.
    waitForShutdownUnlocked(lock);
    if (!initializeUnlocked(error)) return 0;
    std::string key;
    if (!clipKey(path, key)) return fail(error, ClipTexts.outsideTree + path, 0u);
    // A hit also moves the clip to the newest place in the order of use, so makeRoomUnlocked
    // forgets it last among the idle ones. `clips.at` relies on both maps being changed together
    // under the lock.
    const auto cachedId = [&]() -> std::uint32_t {
        const auto cached = clipIdsByPath.find(key);
        if (cached == clipIdsByPath.end()) return 0;
        clips.at(cached->second).lastUse = ++useClock;
        return cached->second;
    };
    if (const std::uint32_t id = cachedId()) return id;

    SDL_AudioSpec device{};
    // Read before the lock is released, since `mixer` belongs to the guarded state.
    const int sampleRate = MIX_GetMixerFormat(mixer, &device) && device.freq > 0 ? device.freq : FallbackSampleRate;
    // A clip larger than the whole cache could never be kept.
    const std::uint64_t decodedLimit = std::min(limits.maxClipDecodedBytes, limits.maxCachedClipBytes);
    std::string failure;
    AudioSupport::DecodedClip decoded = whileUnlocked(lock, [&] {
        std::vector<std::uint8_t> bytes;
        if (!readAsset(path, limits.maxClipFileBytes, ClipTexts, bytes, failure)) return AudioSupport::DecodedClip{};
        // Mixed as floats at the device's rate, so playing converts nothing.
        return AudioSupport::decodeClip(bytes, SDL_AUDIO_F32, sampleRate, decodedLimit, path, failure);
    });
    if (!decoded.audio) return fail(error, std::move(failure), 0u);
    // Another caller may have loaded the same file meanwhile: the first clip stays.
    if (const std::uint32_t id = cachedId()) {
        // Must come before `decoded` leaves scope: the audio plays straight from `decoded.pcm`,
        // which is freed there.
        MIX_DestroyAudio(decoded.audio);
        return id;
    }
    if (!makeRoomUnlocked(decoded.bytes)) {
        MIX_DestroyAudio(decoded.audio);
        return fail(error, ClipCacheFull + path, 0u);
    }
    const std::uint32_t id = takeId(nextClipId, [this](std::uint32_t taken) { return clips.contains(taken); });
    // Copies the key, which the line that fills `clips` moves away; the order of the two
    // insertions matters.
    clipIdsByPath.emplace(key, id);
    cachedClipBytes += decoded.bytes;
    // The clip starts with no voices and so counts as idle, but it cannot be forgotten before the
    // caller uses it, because the lock stays held from here until the caller lets go.
    clips.emplace(id, Clip{id, path, std::move(key), decoded.audio, std::move(decoded.pcm), decoded.bytes, ++useClock, 0});
    return id;
}

// Forgets idle clips, least recently used first, until `bytes` more fit. With a limit of 100, 90
// cached, 50 of them playing, and 30 wanted, 50 + 30 fits, so idle clips go until at most 70
// remain. Were 80 playing, 80 + 30 would not fit and the cache would stay as it is.
bool AudioSystem::makeRoomUnlocked(std::uint64_t bytes) {
    if (cachedClipBytes + bytes <= limits.maxCachedClipBytes) return true;
    // Nothing goes unless forgetting every idle clip would make room.
    std::uint64_t playing = 0;
    for (const auto& [id, clip] : clips) playing += clip.voices > 0 ? clip.bytes : 0;
    if (playing + bytes > limits.maxCachedClipBytes) return false;
    while (cachedClipBytes + bytes > limits.maxCachedClipBytes) {
        const Clip* oldest = nullptr;
        for (const auto& [id, clip] : clips) {
            // Clips with a voice are passed over, since their tracks are still reading the
            // samples. `lastUse` comes from a counter that grows with each use, so the smallest
            // value is the oldest.
            if (clip.voices == 0 && (!oldest || clip.lastUse < oldest->lastUse)) oldest = &clip;
        }
        if (!oldest) return false;
        forgetClipUnlocked(oldest->id);
    }
    return true;
}

// For clips without voices only. The audio goes before the entry, whose erasure frees the samples
// it plays from, and the size and key are read from the entry while it still exists.
void AudioSystem::forgetClipUnlocked(std::uint32_t clipId) {
    const auto found = clips.find(clipId);
    if (found == clips.end()) return;
    MIX_DestroyAudio(found->second.audio);
    cachedClipBytes -= found->second.bytes;
    clipIdsByPath.erase(found->second.key);
    clips.erase(found);
}

// The lock is kept from the end of the preload to the start of the voice, so no other thread can
// push the clip out of the cache in between.
std::uint32_t AudioSystem::play(const std::string& path, bool loop, float volume, const SpatialOptions* spatial,
                                const std::string& bus, std::string* error, float pitch) {
    Lock lock = enter();
    const std::uint32_t clipId = preloadUnlocked(lock, path, error);
    if (clipId == 0) return 0;
    const auto found = clips.find(clipId);
    if (found == clips.end()) return fail(error, ClipCacheLookupFailed + path, 0u);
    return playClipUnlocked(found->second, loop, volume, pitch, spatial, bus, error);
}

// Finds clips that are in the cache now; one that was forgotten to make room is not loaded again
// here, as the id alone names no file.
std::uint32_t AudioSystem::play(std::uint32_t clipId, bool loop, float volume, const SpatialOptions* spatial,
                                const std::string& bus, std::string* error, float pitch) {
    Lock lock = enter();
    const auto found = clips.find(clipId);
    if (found == clips.end()) return fail(error, ClipNotFound, 0u);
    return playClipUnlocked(found->second, loop, volume, pitch, spatial, bus, error);
}

// Arguments are checked before a track exists, so bad ones cost no cleanup. Until the voice is in
// `voices`, a failure destroys the track directly; after that it goes through stopVoiceUnlocked,
// which also takes back the clip's voice count.
std::uint32_t AudioSystem::playClipUnlocked(Clip& clip, bool loop, float volume, float pitch,
                                            const SpatialOptions* spatial, const std::string& bus, std::string* error) {
    if (!initializeUnlocked(error)) return 0;
    if (!clip.audio) return fail(error, ClipNotDecoded + clip.path, 0u);
    // Tested before clamping, because std::clamp lets a NaN through unchanged.
    if (!std::isfinite(pitch)) return fail(error, PitchNotFinite, 0u);
    if (!std::isfinite(volume)) return fail(error, VolumeNotFinite, 0u);
    // Options with `enabled` off are ignored altogether, even when their numbers are not finite.
    const bool positional = spatial && spatial->enabled;
    if (positional && !spatialFinite(*spatial)) return fail(error, PositionNotFinite, 0u);

    SDL_ClearError();
    MIX_Track* track = MIX_CreateTrack(mixer);
    if (!track) return fail(error, sdlErrorOr(TrackFailed), 0u);
    SDL_ClearError();
    if (!MIX_SetTrackAudio(track, clip.audio)) {
        // The text is fetched before the track is destroyed, so that cleanup cannot replace SDL's
        // reason.
        std::string message = sdlErrorOr(AssignFailed + clip.path);
        MIX_DestroyTrack(track);
        return fail(error, std::move(message), 0u);
    }

    Voice voice;
    voice.id = takeId(nextVoiceId, [this](std::uint32_t taken) { return voices.contains(taken); });
    voice.clipId = clip.id;
    voice.track = track;
    voice.loop = loop;
    voice.volume = std::clamp(volume, 0.0f, 1.0f);
    voice.pitch = clampPitch(pitch);
    voice.bus = normalizeBusName(bus);
    voice.spatial = positional;
    if (positional) {
        // The caller's listener fields are replaced by the system's, so that all positional voices
        // are heard from one place.
        voice.spatialOptions = *spatial;
        voice.spatialOptions.listenerX = listenerX;
        voice.spatialOptions.listenerY = listenerY;
    }
    // Enters a bus at full volume on first use; a volume set earlier stays.
    busVolumes.try_emplace(voice.bus, 1.0f);
    const std::uint32_t id = voice.id;
    const auto [inserted, added] = voices.emplace(id, std::move(voice));
    if (!added) {
        MIX_DestroyTrack(track);
        return fail(error, VoiceFailed, 0u);
    }
    // `voice` has been moved from, so everything below works on the stored copy.
    Voice& live = inserted->second;
    ++clip.voices;  // from here on, stopVoiceUnlocked counts it down again
    clip.lastUse = ++useClock;
    // Watched before it starts, so that even a very short sound raises the flag when it ends.
    // Volume, panning and pitch are also set first, so the opening samples are already mixed with
    // them.
    watchTrack(track);
    applyTrackVolumeUnlocked(live);
    applySpatializationUnlocked(live);

    SDL_ClearError();
    if (!MIX_SetTrackFrequencyRatio(track, live.pitch)) {
        std::string message = sdlErrorOr(SetPitchFailed + clip.path);
        stopVoiceUnlocked(id);
        return fail(error, std::move(message), 0u);
    }
    if (!startTrack(track, loop)) {
        std::string message = sdlErrorOr(PlayFailed + clip.path);
        stopVoiceUnlocked(id);
        return fail(error, std::move(message), 0u);
    }
    return id;
}

// The old music plays on while the new file is read, checked and attached to its track, so a
// failure up to there changes nothing. It stops only when the new track is ready; if pitch or
// start then fails, no music is left. When two calls load at once, the one that finishes last
// wins.
std::uint32_t AudioSystem::playMusic(const std::string& path, bool loop, float volume, const std::string& bus,
                                     std::string* error, float pitch) {
    Lock lock = enter();
    if (path.empty()) return fail(error, MusicPathEmpty, 0u);
    waitForShutdownUnlocked(lock);
    if (!initializeUnlocked(error)) return 0;
    if (!std::isfinite(pitch)) return fail(error, MusicPitchNotFinite, 0u);
    if (!std::isfinite(volume)) return fail(error, MusicVolumeNotFinite, 0u);

    std::string failure;
    // Read and checked without the lock; shutdown waits for this load before the mixer goes.
    MIX_Mixer* const target = mixer;
    MIX_Audio* audio = whileUnlocked(lock, [&]() -> MIX_Audio* {
        std::vector<std::uint8_t> bytes;
        if (!readAsset(path, limits.maxMusicFileBytes, MusicTexts, bytes, failure)) return nullptr;
        return AudioSupport::loadStreamed(bytes, target, path, MusicStreamTexts, failure);
    });
    if (!audio) return fail(error, std::move(failure), 0u);
    SDL_ClearError();
    MIX_Track* track = MIX_CreateTrack(mixer);
    if (!track) {
        std::string message = sdlErrorOr(MusicTrackFailed + path);
        MIX_DestroyAudio(audio);
        return fail(error, std::move(message), 0u);
    }
    SDL_ClearError();
    const bool attached = MIX_SetTrackAudio(track, audio);
    // Taken before the audio is destroyed, for the same reason as in playClipUnlocked, and left
    // empty on success.
    std::string message = attached ? std::string() : sdlErrorOr(MusicDecodeFailed + path);
    MIX_DestroyAudio(audio);  // the track holds its own reference
    if (!attached) {
        MIX_DestroyTrack(track);
        return fail(error, std::move(message), 0u);
    }

    // Resets `music` as well, so the new fields have to be filled in after this call.
    stopMusicUnlocked();
    // There is one music at a time and the old one is gone, so no id can still be in use; takeId
    // only has to skip 0.
    music.id = takeId(nextMusicId, [](std::uint32_t) { return false; });
    music.track = track;
    music.volume = std::clamp(volume, 0.0f, 1.0f);
    music.pitch = clampPitch(pitch);
    music.bus = normalizeBusName(bus);
    busVolumes.try_emplace(music.bus, 1.0f);
    watchTrack(track);
    applyMusicVolumeUnlocked();

    SDL_ClearError();
    if (!MIX_SetTrackFrequencyRatio(track, music.pitch)) {
        std::string message = sdlErrorOr(MusicPitchFailed + path);
        // Releases the new track, which `music` already holds.
        stopMusicUnlocked();
        return fail(error, std::move(message), 0u);
    }
    if (!startTrack(track, loop)) {
        std::string message = sdlErrorOr(MusicPlayFailed + path);
        stopMusicUnlocked();
        return fail(error, std::move(message), 0u);
    }
    return music.id;
}

}  // namespace Velmoradin
