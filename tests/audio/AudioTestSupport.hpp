#pragma once
// Shared set-up of the audio system tests: SDL's audio driver chosen for one test, and a
// folder of generated sounds mounted at /rom.
#include <SDL3/SDL.h>

#include <string>

#include "assets/Assets.hpp"
#include "support/Process.hpp"
#include "support/Wav.hpp"

namespace AudioTest {

// Chooses SDL's audio driver through SDL's copy of the environment, which SDL reads when the
// audio subsystem starts; restores the driver choice and every hint at the end. A null name
// leaves the variable unset.
class AudioDriver {
public:
    explicit AudioDriver(const char* name, const std::string& diskOutput = {}) {
        SDL_Environment* environment = SDL_GetEnvironment();
        if (name) {
            SDL_SetEnvironmentVariable(environment, Driver, name, true);
        } else {
            SDL_UnsetEnvironmentVariable(environment, Driver);
        }
        if (!diskOutput.empty()) SDL_SetEnvironmentVariable(environment, DiskOutput, diskOutput.c_str(), true);
    }
    ~AudioDriver() {
        SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), Driver);
        SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), DiskOutput);
        SDL_ResetHints();
    }
    AudioDriver(const AudioDriver&) = delete;
    AudioDriver& operator=(const AudioDriver&) = delete;

    static constexpr const char* Driver = "SDL_AUDIO_DRIVER";
    static constexpr const char* DiskOutput = "SDL_AUDIO_DISK_OUTPUT_FILE";
};

// Sounds under a temporary folder mounted at /rom: "a.wav" (0.2 s), "short.wav" (0.05 s),
// "tone.wav" (1 s of 1 kHz, loops seamlessly) and "garbage.wav" (no sound format at all).
struct SoundFolder {
    SoundFolder() {
        dir.write("a.wav", TestSupport::sineWav(440, 0.2));
        dir.write("short.wav", TestSupport::sineWav(440, 0.05));
        dir.write("tone.wav", TestSupport::sineWav(1000, 1.0));
        dir.write("garbage.wav", std::string(4096, 'x'));
        assets.mountPath(dir.path(), "/rom");
    }
    TestSupport::TempDir dir;
    Orvek::Assets assets;
};

}  // namespace AudioTest
