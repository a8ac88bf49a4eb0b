#pragma once
// The process-wide audio engine on SDL3_mixer: decoded clips, voices (one playing clip on a
// track of its own), one streamed music track, named bus volumes, a master volume and one
// listener for positional panning. Nothing opens until the first preload, play or playMusic.
// Clips are cached by the file's tree path within a bound on their decoded bytes (Limits);
// every file is checked by AudioFormats before a decoder reads it.
//
// Threads: any thread may call any public operation (the main thread's tick and exit hook,
// every board's native thread). `mutex` guards every field after it and is held for each
// operation, with one exception: reading and decoding an asset (a clip's preload, a music
// file's read and check) runs with the mutex released, so a large file never stalls the main thread's
// `update`. `inFlightLoads` counts those loads; `shutdown` waits for them before it releases
// the library. SDL_mixer mixes on a thread of its own and touches only `tracksStopped` of ours.
//
// Failures are results (0 for ids, false otherwise), with a message written into an optional
// string; nothing here throws for a failure it reports, and nothing logs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/AudioSupport.hpp"

struct MIX_Audio;
struct MIX_Mixer;
struct MIX_Track;

namespace Orvek {
class Assets;
}

namespace Velmoradin {

class AudioSystem {
public:
    // Positional options of a voice. The listener fields are the system's listener once the
    // voice plays; what a caller puts there is not read.
    struct SpatialOptions {
        bool enabled = false;
        float x = 0;
        float y = 0;
        float listenerX = 0;
        float listenerY = 0;
        float minDistance = 1;
        float maxDistance = 40;
        float rolloff = 1;
    };
    struct StereoGains {
        float left = 0;
        float right = 0;
    };
    // What assets may cost in memory. Clips are held decoded, so their decoded size is bounded
    // one by one and all together: when the cache would pass its bound, the least recently used
    // clips that no voice plays are forgotten first, and a clip that still does not fit is refused.
    struct Limits {
        std::uint64_t maxClipFileBytes = 64ull << 20;
        std::uint64_t maxClipDecodedBytes = 256ull << 20;
        std::uint64_t maxMusicFileBytes = 256ull << 20;
        std::uint64_t maxCachedClipBytes = 512ull << 20;
    };

    explicit AudioSystem(Orvek::Assets& assets);
    AudioSystem(Orvek::Assets& assets, Limits limits);
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    bool initialize(std::string* error = nullptr);
    std::uint32_t preload(const std::string& path, std::string* error = nullptr);
    std::uint32_t play(const std::string& path, bool loop, float volume, const SpatialOptions* spatial,
                       const std::string& bus, std::string* error, float pitch);
    std::uint32_t play(std::uint32_t clipId, bool loop, float volume, const SpatialOptions* spatial,
                       const std::string& bus, std::string* error, float pitch);
    std::uint32_t playMusic(const std::string& path, bool loop, float volume, const std::string& bus,
                            std::string* error, float pitch);
    bool stopMusic();
    bool isMusicPlaying() const;
    bool stop(std::uint32_t voiceId);
    void stopAll();
    // Forgets finished voices and ended music; costs one atomic read while nothing stopped.
    void update();
    void shutdown();

    bool setListenerPosition(float x, float y);
    bool setEmitterPosition(std::uint32_t voiceId, float x, float y);
    bool setPitch(std::uint32_t voiceId, float ratio);
    bool setMusicPitch(float ratio);
    bool setBusVolume(const std::string& bus, float volume);
    float getBusVolume(const std::string& bus) const;
    bool setMasterVolume(float volume);
    float getMasterVolume() const;

    // The panning of a positional voice: distance attenuation, and a constant-power pan from
    // the horizontal offset alone. Always finite, never negative.
    static StereoGains stereoGains(const SpatialOptions& options);

    // Failure texts of one kind of asset read (clips or music).
    struct AssetTexts {
        const char* notFound;
        const char* tooLarge;
        const char* outsideTree;
    };

private:
    struct Clip {
        std::uint32_t id = 0;
        std::string path;            // as the first caller spelt it, for messages
        std::string key;             // the tree path, its key in `clipIdsByPath`
        MIX_Audio* audio = nullptr;  // plays from `pcm`
        AudioSupport::Pcm pcm;
        std::uint64_t bytes = 0;     // decoded size, counted in `cachedClipBytes`
        std::uint64_t lastUse = 0;   // `useClock` at its last preload or play
        std::uint32_t voices = 0;    // live voices playing `pcm`; it stays while any does
    };
    struct Voice {
        std::uint32_t id = 0;
        std::uint32_t clipId = 0;
        MIX_Track* track = nullptr;
        bool loop = false;
        float volume = 1;
        float pitch = 1;
        std::string bus;
        bool spatial = false;
        SpatialOptions spatialOptions;
    };
    struct Music {
        std::uint32_t id = 0;
        MIX_Track* track = nullptr;  // holds the encoded file, decoded while it plays
        float volume = 1;
        float pitch = 1;
        std::string bus = DefaultBus;
    };
    using Lock = std::unique_lock<std::mutex>;

    static constexpr const char* DefaultBus = "default";
    static constexpr float MinPitch = 0.01f;
    static constexpr float MaxPitch = 100.0f;
    static float clampPitch(float ratio);

    // Locks `mutex` for a public operation.
    Lock enter() const;
    bool initializeUnlocked(std::string* error);
    bool startLibraryUnlocked(std::string* error);
    void stopLibraryUnlocked();
    // Releases `lock` while it reads and decodes; holds it again when it returns.
    std::uint32_t preloadUnlocked(Lock& lock, const std::string& path, std::string* error);
    // Forgets least recently used clips that no voice plays until `bytes` more fit the cache;
    // false, with nothing forgotten, when even forgetting them all would not make room.
    bool makeRoomUnlocked(std::uint64_t bytes);
    void forgetClipUnlocked(std::uint32_t clipId);
    // Runs `work` with `lock` released, counted in `inFlightLoads`.
    template <typename Work>
    auto whileUnlocked(Lock& lock, Work&& work);
    // Reads a script's asset path from the virtual tree; no lock needed.
    bool readAsset(const std::string& path, std::uint64_t maxBytes, const AssetTexts& texts,
                   std::vector<std::uint8_t>& bytes, std::string& failure) const;
    std::uint32_t playClipUnlocked(Clip& clip, bool loop, float volume, float pitch, const SpatialOptions* spatial,
                                   const std::string& bus, std::string* error);
    void stopVoiceUnlocked(std::uint32_t voiceId);
    void stopMusicUnlocked();
    std::string normalizeBusName(const std::string& bus) const;
    float busVolumeUnlocked(const std::string& bus) const;
    void applyTrackVolumeUnlocked(Voice& voice);
    void applyMusicVolumeUnlocked();
    void applySpatializationUnlocked(Voice& voice);
    // Waits while a shutdown runs, so that a load never starts under a library being released.
    void waitForShutdownUnlocked(Lock& lock);
    void watchTrack(MIX_Track* track);
    static void releaseTrack(MIX_Track* track);

    Orvek::Assets& assets;
    const Limits limits;
    mutable std::mutex mutex;
    bool initialized = false;
    bool ownsAudioSubsystem = false;
    bool mixerLibraryReady = false;
    MIX_Mixer* mixer = nullptr;
    std::uint32_t nextClipId = 1;
    std::uint32_t nextVoiceId = 1;
    std::uint32_t nextMusicId = 1;
    std::unordered_map<std::string, std::uint32_t> clipIdsByPath;  // by tree path: one clip per file
    std::unordered_map<std::uint32_t, Clip> clips;
    std::uint64_t cachedClipBytes = 0;
    std::uint64_t useClock = 0;
    std::unordered_map<std::uint32_t, Voice> voices;
    std::unordered_map<std::string, float> busVolumes;
    Music music;
    float listenerX = 0;
    float listenerY = 0;
    float masterVolume = 1;

    std::condition_variable loadsDone;  // waited on with `mutex`
    std::uint32_t inFlightLoads = 0;
    bool shuttingDown = false;
    std::vector<std::uint32_t> finishedScratch;  // update's list, kept to spare the tick an allocation
    // Set by SDL_mixer's thread when a track stops; `update` scans only after it was set.
    std::atomic<bool> tracksStopped{false};
};

}  // namespace Velmoradin
