// Lifetime of the device and library, stopping and forgetting voices, buses, volumes, pitch
// and the listener. Decoding and starting sounds live in AudioPlayback.cpp, panning in
// AudioPanning.cpp.
#include "audio/AudioSystem.hpp"

#include <SDL3/SDL.h>
#include <SDL3_mixer/SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "audio/AudioSupport.hpp"
#include "core/Logger.hpp"
#include "core/SdlSubsystems.hpp"

namespace Velmoradin {
namespace {

using AudioSupport::fail;
using AudioSupport::sdlErrorOr;

constexpr const char* AudioSubsystemFailed = "Failed to initialize SDL audio subsystem";
constexpr const char* MixerLibraryFailed = "Failed to initialize SDL_mixer";
constexpr const char* MixerDeviceFailed = "Failed to create audio mixer";
constexpr const char* AudioDriverVariable = "SDL_AUDIO_DRIVER";
constexpr const char* DummyDriver = "dummy";

// SDL's own copy of the environment: unlike getenv it is safe beside threads that change it.
bool audioDriverChosen() {
    // An empty variable counts as no choice. After chooseSilentDriver this answers true, so later
    // initialisations neither probe for sound output again nor fall back a second time.
    const char* driver = SDL_getenv(AudioDriverVariable);
    return driver && *driver;
}

// Whether any sound output may be there: a sound card's device nodes or the socket of a
// PipeWire or PulseAudio server. Without one, SDL's drivers only fill standard error with
// their libraries' complaints (PipeWire's missing configuration, ALSA's missing card) before
// the silent driver takes over, so it is chosen without asking them.
bool soundOutputMayExist() {
    std::error_code ignored;
    // A path that cannot be examined counts as absent: with an error code, `exists` returns false
    // instead of throwing.
    const auto exists = [&ignored](const std::string& path) { return std::filesystem::exists(path, ignored); };
    if (exists("/dev/snd") || exists("/dev/dsp")) return true;
    // These may name a server that has no socket in the usual places, so being set is enough and
    // no path is looked up.
    for (const char* variable : {"PULSE_SERVER", "PIPEWIRE_REMOTE"}) {
        const char* value = SDL_getenv(variable);
        if (value && *value) return true;
    }
    if (const char* runtime = SDL_getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string dir(runtime);
        if (exists(dir + "/pipewire-0") || exists(dir + "/pulse/native")) return true;
    }
    return exists("/run/pulse/native");
}

// Through SDL's environment copy and hint, never setenv, which is unsafe while other
// threads run.
void chooseSilentDriver() {
    // Both are needed: audioDriverChosen reads the variable, and the hint at override priority
    // outranks any set elsewhere.
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), AudioDriverVariable, DummyDriver, true);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, DummyDriver, SDL_HINT_OVERRIDE);
}

// May run on SDL_mixer's own thread, so it takes no lock and touches no voice; it raises a flag
// and leaves the cleanup to update().
void SDLCALL noteTrackStopped(void* flag, MIX_Track*) {
    static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_release);
}

}  // namespace

AudioSystem::AudioSystem(Orvek::Assets& assets) : AudioSystem(assets, Limits{}) {}

// Opens no device: that waits for initialize() or the first sound that is loaded or played.
AudioSystem::AudioSystem(Orvek::Assets& assets, Limits limits) : assets(assets), limits(limits) {}

AudioSystem::~AudioSystem() { shutdown(); }

// Methods whose names end in Unlocked expect the lock returned here to be held already and do not
// take it themselves.
AudioSystem::Lock AudioSystem::enter() const {
    AudioSupport::releaseSdlStateAtThreadExit();
    return Lock(mutex);
}

bool AudioSystem::initialize(std::string* error) {
    Lock lock = enter();
    return initializeUnlocked(error);
}

// Takes the SDL subsystem mutex while the audio lock is held, as stopLibraryUnlocked does; code
// that needs both must keep this order or risk a deadlock. If MIX_Init fails, the audio subsystem
// stays up and marked as owned, so a later try goes on from there and shutdown still quits it.
bool AudioSystem::startLibraryUnlocked(std::string* error) {
    std::lock_guard<std::mutex> sdlLock(sdlSubsystemMutex());
    // A subsystem that someone else started is used but not owned, so stopping the library leaves
    // it running for them.
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        SDL_ClearError();
        if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) return fail(error, sdlErrorOr(AudioSubsystemFailed), false);
        ownsAudioSubsystem = true;
    }
    if (!mixerLibraryReady) {
        SDL_ClearError();
        if (!MIX_Init()) return fail(error, sdlErrorOr(MixerLibraryFailed), false);
        mixerLibraryReady = true;
    }
    return true;
}

// Undoes the start in reverse: the mixer library goes before the subsystem it stands on. The mixer
// must already be destroyed. The two flags make a repeated call, or one after a start that got
// halfway, do nothing extra.
void AudioSystem::stopLibraryUnlocked() {
    std::lock_guard<std::mutex> sdlLock(sdlSubsystemMutex());
    if (mixerLibraryReady) MIX_Quit();
    mixerLibraryReady = false;
    if (ownsAudioSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    ownsAudioSubsystem = false;
}

// Called at the start of each load or playback, so it returns at once when the device is open. A
// failure leaves `initialized` false, and the next call tries everything again.
bool AudioSystem::initializeUnlocked(std::string* error) {
    if (initialized) return true;
    // SDL opens its driver when the subsystem starts: a machine plainly without sound
    // output goes to the silent driver before any other is tried.
    bool silent = false;
    if (!audioDriverChosen() && !soundOutputMayExist()) {
        chooseSilentDriver();
        silent = true;
    }
    if (!startLibraryUnlocked(error)) return false;
    SDL_ClearError();
    mixer = MIX_CreateMixerDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    // Skipped when a driver was named by the environment or the silent one was picked above, since
    // trying again would ask the same driver.
    if (!mixer && !audioDriverChosen()) {
        // Left to itself SDL takes the first driver that loads, which may have no device
        // to open. The silent driver keeps playback and its timing working.
        stopLibraryUnlocked();
        chooseSilentDriver();
        silent = true;
        if (!startLibraryUnlocked(error)) return false;
        SDL_ClearError();
        mixer = MIX_CreateMixerDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    }
    if (mixer && silent) Logger::info("Audio: no sound device was found; playing through SDL's silent \"dummy\" driver");
    if (!mixer) {
        // Fetched before the library stops, which could change or clear SDL's text.
        std::string message = sdlErrorOr(MixerDeviceFailed);
        stopLibraryUnlocked();
        return fail(error, std::move(message), false);
    }
    // Bus and master volumes may have been set before the device existed, and they outlive a
    // shutdown: an existing bus keeps its value and the new mixer takes over the stored master
    // volume.
    busVolumes.try_emplace(DefaultBus, 1.0f);
    MIX_SetMixerGain(mixer, masterVolume);
    initialized = true;
    return true;
}

// Lets go of the lock while it waits, so the shutdown can finish, and holds it again on return.
void AudioSystem::waitForShutdownUnlocked(Lock& lock) {
    loadsDone.wait(lock, [this] { return !shuttingDown; });
}

// Releases things in the order of their use: tracks, then the audio they play, then the mixer and
// the library. Volumes and the listener are kept, and the system may be initialised again. A
// second caller waits for the first and then finds nothing left to release.
void AudioSystem::shutdown() {
    Lock lock = enter();
    waitForShutdownUnlocked(lock);
    // Loads in flight hold decoders of the library about to be released.
    shuttingDown = true;
    // The lock is free during this wait, so that loads can take it back. A finishing load keeps it
    // until its clip or music is stored, so whatever it adds is there to be released below.
    loadsDone.wait(lock, [this] { return inFlightLoads == 0; });
    stopMusicUnlocked();
    for (auto& [id, voice] : voices) releaseTrack(voice.track);
    voices.clear();
    // Each audio goes before `clips.clear()` frees the samples it plays from.
    for (auto& [id, clip] : clips) MIX_DestroyAudio(clip.audio);
    clips.clear();
    clipIdsByPath.clear();
    cachedClipBytes = 0;
    // Numbering starts over, so ids from before a shutdown must not be used after it.
    nextClipId = nextVoiceId = nextMusicId = 1;
    if (mixer) MIX_DestroyMixer(mixer);
    mixer = nullptr;
    stopLibraryUnlocked();
    initialized = false;
    tracksStopped.store(false, std::memory_order_relaxed);
    shuttingDown = false;
    // Wakes the callers held in waitForShutdownUnlocked, which share this condition with the wait
    // for loads.
    loadsDone.notify_all();
}

// The track keeps a pointer to `tracksStopped`, so it must be released before this object goes, as
// the destructor sees to.
void AudioSystem::watchTrack(MIX_Track* track) {
    MIX_SetTrackStoppedCallback(track, noteTrackStopped, &tracksStopped);
}

void AudioSystem::releaseTrack(MIX_Track* track) {
    if (!track) return;
    // Stopped on purpose: no need for the next update to look for it.
    MIX_SetTrackStoppedCallback(track, nullptr, nullptr);
    MIX_StopTrack(track, 0);
    MIX_DestroyTrack(track);
}

// Meant to be called regularly: unless a track has stopped by itself, it costs one atomic read and
// no lock.
void AudioSystem::update() {
    if (!tracksStopped.load(std::memory_order_acquire)) return;
    Lock lock = enter();
    if (!initialized) return;
    // Lowered before the tracks are examined, so one that stops during the scan raises it again
    // and is found by the next update.
    tracksStopped.store(false, std::memory_order_relaxed);
    finishedScratch.clear();
    for (const auto& [id, voice] : voices) {
        // Ids are gathered first, because stopVoiceUnlocked erases from the map this loop walks.
        if (!voice.track || !MIX_TrackPlaying(voice.track)) finishedScratch.push_back(id);
    }
    for (const std::uint32_t id : finishedScratch) stopVoiceUnlocked(id);
    if (music.track && !MIX_TrackPlaying(music.track)) stopMusicUnlocked();
}

// An unknown id is ignored. Counting the clip down to 0 voices lets makeRoomUnlocked forget it
// again.
void AudioSystem::stopVoiceUnlocked(std::uint32_t voiceId) {
    const auto found = voices.find(voiceId);
    if (found == voices.end()) return;
    releaseTrack(found->second.track);
    if (const auto clip = clips.find(found->second.clipId); clip != clips.end()) --clip->second.voices;
    voices.erase(found);
}

bool AudioSystem::stop(std::uint32_t voiceId) {
    Lock lock = enter();
    if (!voices.contains(voiceId)) return false;
    stopVoiceUnlocked(voiceId);
    return true;
}

// Music plays on. With all voices gone at once, the clips' counts are set to 0 instead of being
// counted down one by one.
void AudioSystem::stopAll() {
    Lock lock = enter();
    for (auto& [id, voice] : voices) releaseTrack(voice.track);
    voices.clear();
    for (auto& [id, clip] : clips) clip.voices = 0;
}

void AudioSystem::stopMusicUnlocked() {
    releaseTrack(music.track);
    // Leaves a null track, so stopping again does nothing.
    music = Music{};
}

bool AudioSystem::stopMusic() {
    Lock lock = enter();
    if (!music.track) return false;
    stopMusicUnlocked();
    return true;
}

bool AudioSystem::isMusicPlaying() const {
    Lock lock = enter();
    return music.track && MIX_TrackPlaying(music.track);
}

std::string AudioSystem::normalizeBusName(const std::string& bus) const { return bus.empty() ? DefaultBus : bus; }

// A bus nobody has set or used plays at full volume, and asking for it does not create it.
float AudioSystem::busVolumeUnlocked(const std::string& bus) const {
    const auto found = busVolumes.find(normalizeBusName(bus));
    return found == busVolumes.end() ? 1.0f : found->second;
}

void AudioSystem::applyTrackVolumeUnlocked(Voice& voice) {
    // A voice at 0.5 on a bus at 0.4 gets a gain of 0.2. The master volume is not part of this, as
    // the mixer applies it to the whole output.
    if (voice.track) MIX_SetTrackGain(voice.track, std::clamp(voice.volume * busVolumeUnlocked(voice.bus), 0.0f, 1.0f));
}

void AudioSystem::applyMusicVolumeUnlocked() {
    if (music.track) MIX_SetTrackGain(music.track, std::clamp(music.volume * busVolumeUnlocked(music.bus), 0.0f, 1.0f));
}

bool AudioSystem::setBusVolume(const std::string& bus, float volume) {
    if (!std::isfinite(volume)) return false;
    Lock lock = enter();
    const std::string name = normalizeBusName(bus);
    // Kept even when nothing plays on the bus, for voices that start later.
    busVolumes[name] = std::clamp(volume, 0.0f, 1.0f);
    for (auto& [id, voice] : voices) {
        if (voice.bus == name) applyTrackVolumeUnlocked(voice);
    }
    if (music.bus == name) applyMusicVolumeUnlocked();
    return true;
}

float AudioSystem::getBusVolume(const std::string& bus) const {
    Lock lock = enter();
    return busVolumeUnlocked(bus);
}

bool AudioSystem::setMasterVolume(float volume) {
    if (!std::isfinite(volume)) return false;
    Lock lock = enter();
    masterVolume = std::clamp(volume, 0.0f, 1.0f);
    // Without a mixer the value is only stored, and initializeUnlocked hands it over later.
    if (mixer) MIX_SetMixerGain(mixer, masterVolume);
    return true;
}

float AudioSystem::getMasterVolume() const {
    Lock lock = enter();
    return masterVolume;
}

// Callers rule out NaN first, which clamping would pass on.
float AudioSystem::clampPitch(float ratio) { return std::clamp(ratio, MinPitch, MaxPitch); }

bool AudioSystem::setPitch(std::uint32_t voiceId, float ratio) {
    if (!std::isfinite(ratio)) return false;
    Lock lock = enter();
    const auto found = voices.find(voiceId);
    if (found == voices.end() || !found->second.track) return false;
    const float clamped = clampPitch(ratio);
    if (!MIX_SetTrackFrequencyRatio(found->second.track, clamped)) return false;
    // Stored only once SDL has accepted it, so the voice's record matches what the track plays.
    found->second.pitch = clamped;
    return true;
}

bool AudioSystem::setMusicPitch(float ratio) {
    if (!std::isfinite(ratio)) return false;
    Lock lock = enter();
    if (!music.track) return false;
    const float clamped = clampPitch(ratio);
    if (!MIX_SetTrackFrequencyRatio(music.track, clamped)) return false;
    music.pitch = clamped;
    return true;
}

bool AudioSystem::setListenerPosition(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    Lock lock = enter();
    listenerX = x;
    listenerY = y;
    // Each voice carries its own copy of the listener, which stereoGains reads, so all positional
    // ones are updated and panned anew; voices without a position are left alone.
    for (auto& [id, voice] : voices) {
        if (!voice.spatial) continue;
        voice.spatialOptions.listenerX = x;
        voice.spatialOptions.listenerY = y;
        applySpatializationUnlocked(voice);
    }
    return true;
}

// Turns a voice that started without a position into a positional one, using the distances and
// rolloff already in its options.
bool AudioSystem::setEmitterPosition(std::uint32_t voiceId, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    Lock lock = enter();
    const auto found = voices.find(voiceId);
    if (found == voices.end()) return false;
    Voice& voice = found->second;
    voice.spatial = true;
    voice.spatialOptions.enabled = true;
    voice.spatialOptions.x = x;
    voice.spatialOptions.y = y;
    // Such a voice was passed over by setListenerPosition, so its copy of the listener is
    // refreshed before panning.
    voice.spatialOptions.listenerX = listenerX;
    voice.spatialOptions.listenerY = listenerY;
    applySpatializationUnlocked(voice);
    return true;
}

}  // namespace Velmoradin
