#pragma once
// The process's one source of random numbers for scripts and plug-ins:
// uniform integers, uniform floats and angles spread around a base, drawn from one
// process-wide MT19937 engine seeded once from the random device at start-up.
//
// Threads: draws come from every board's script thread and from plug-ins on any thread.
// `mutex` guards `engine` for the whole of one operation (a `getInt` may take several
// draws), so concurrent callers never tear the state and one thread's sequence after
// `seed` stays what a single-threaded program would draw. An uncontended lock costs a
// few nanoseconds, well under the frame budget of any caller.
#include <cstdint>
#include <mutex>
#include <random>

#include "core/Point.hpp"

namespace Utility {

class Random {
public:
    Random() = delete;

    // Re-seeds the shared engine with the seed's 32-bit pattern (standard MT19937 seeding).
    static void seed(std::int32_t seed);
    // Uniform in [min, max], both ends included. Bounds given the wrong way round are
    // swapped, so every call returns a value between them.
    static std::int32_t getInt(std::int32_t min, std::int32_t max);
    // Uniform from min up to (in exact arithmetic) not including max.
    static float getFloat(float min, float max);
    // `base` plus an offset of up to `spread` degrees either side; tag 1.
    static Angle getAngle(const Angle& base, float spread);

    // The distributions over any 32-bit engine, so that tests and tools can replay them.
    template <typename Engine>
    static std::int32_t uniformInt(Engine& engine, std::int32_t min, std::int32_t max);
    template <typename Engine>
    static float uniformFloat(Engine& engine, float min, float max);

private:
    struct Source {
        Source();
        std::random_device device;  // used once to seed; kept until exit
        std::mt19937 engine;
        std::mutex mutex;
    };
    static Source& source();
    static const bool openedAtStartUp;
};

template <typename Engine>
std::int32_t Random::uniformInt(Engine& engine, std::int32_t min, std::int32_t max) {
    if (max < min) {
        const std::int32_t swap = min;
        min = max;
        max = swap;
    }
    const std::uint64_t n = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min + 1);
    if (n == (std::uint64_t{1} << 32)) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(min) + static_cast<std::uint32_t>(engine()));
    }
    // Lemire's nearly divisionless method, as the standard distribution does it.
    std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine())) * n;
    std::uint32_t low = static_cast<std::uint32_t>(product);
    if (low < n) {
        const std::uint32_t threshold = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) - n) % n);
        while (low < threshold) {
            product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine())) * n;
            low = static_cast<std::uint32_t>(product);
        }
    }
    return static_cast<std::int32_t>(min + static_cast<std::int64_t>(product >> 32));
}

template <typename Engine>
float Random::uniformFloat(Engine& engine, float min, float max) {
    float r = static_cast<float>(static_cast<std::uint32_t>(engine())) * 2.3283064365386963e-10f;
    // The conversion of a draw to float can round up to 2^32.
    if (r >= 1.0f) r = 0.99999994f;
    return r * (max - min) + min;
}

}  // namespace Utility
