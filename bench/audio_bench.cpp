// CPU the mixer costs: N looping positional voices (spread around the listener, with varied
// pitches) on SDL's disk driver, which mixes in real time and writes to /dev/null. Each
// iteration is one second of playback with the tick's update called every millisecond.
// Counters, as shares of one core over that second: "cpu_percent" for the whole process,
// "mixer_percent" for every thread but the ticking one (SDL's device thread, which mixes).
#include <benchmark/benchmark.h>
#include <SDL3/SDL.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "assets/Assets.hpp"
#include "audio/AudioSystem.hpp"
#include "tests/support/Wav.hpp"
#include "bench/BenchBudget.hpp"

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void MixVoices(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "velmoradin-audio-bench";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tone.wav", std::ios::binary) << TestSupport::sineWav(440, 1.0);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), "SDL_AUDIO_DRIVER", "disk", true);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), "SDL_AUDIO_DISK_OUTPUT_FILE", "/dev/null", true);
    Orvek::Assets assets;
    assets.mountPath(folder.string(), "/rom");
    Velmoradin::AudioSystem audio(assets);
    if (!audio.initialize()) {
        state.SkipWithError("no audio device");
        return;
    }
    for (int i = 0; i < state.range(0); ++i) {
        Velmoradin::AudioSystem::SpatialOptions where;
        where.enabled = true;
        where.x = static_cast<float>(i % 16) * 4 - 30;
        where.y = static_cast<float>(i / 16) * 5;
        if (audio.play("tone.wav", true, 0.5f, &where, "sfx", nullptr, 0.5f + static_cast<float>(i % 8) * 0.25f) == 0) {
            state.SkipWithError("a voice did not start");
            return;
        }
    }
    for (auto _ : state) {
        const double processBefore = cpuSeconds(RUSAGE_SELF);
        const double tickBefore = cpuSeconds(RUSAGE_THREAD);
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            audio.update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        const double process = cpuSeconds(RUSAGE_SELF) - processBefore;
        const double tick = cpuSeconds(RUSAGE_THREAD) - tickBefore;
        state.counters["cpu_percent"] = process / wall * 100;
        state.counters["mixer_percent"] = (process - tick) / wall * 100;
    }
    audio.shutdown();
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(MixVoices)
    ->Arg(0)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(BenchBudget::iterations(3))
    ->Unit(benchmark::kMillisecond);
