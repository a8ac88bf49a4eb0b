#pragma once
// The process-wide audio system. Opens no device until something is played; clips,
// voices and music arrive with the audio module.
//
// Threads: callers are serialised by `mutex` (the main thread's tick and every board's
// script tasks).
#include <mutex>

namespace Orvek {
class Assets;
}

namespace Velmoradin {

class AudioSystem {
public:
    explicit AudioSystem(Orvek::Assets& assets) : assets(assets) {}
    ~AudioSystem() { shutdown(); }
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Forgets finished voices and stops finished music.
    void update() { std::lock_guard lock(mutex); }
    void stopAll() { std::lock_guard lock(mutex); }
    void shutdown() { std::lock_guard lock(mutex); }

private:
    Orvek::Assets& assets;
    std::mutex mutex;
};

}  // namespace Velmoradin
