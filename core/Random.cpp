#include "core/Random.hpp"

namespace Utility {

Random::Source::Source() : engine(static_cast<std::mt19937::result_type>(device())) {}

Random::Source& Random::source() {
    // Built on first use, so a static constructor elsewhere that draws still finds it ready.
    static Source instance;
    return instance;
}

// Opens the device and seeds the engine during static initialisation, before main runs.
const bool Random::openedAtStartUp = (static_cast<void>(Random::source()), true);

void Random::seed(std::int32_t seed) {
    Source& s = source();
    std::lock_guard lock(s.mutex);
    s.engine.seed(static_cast<std::uint32_t>(seed));
}

std::int32_t Random::getInt(std::int32_t min, std::int32_t max) {
    Source& s = source();
    std::lock_guard lock(s.mutex);
    return uniformInt(s.engine, min, max);
}

float Random::getFloat(float min, float max) {
    Source& s = source();
    std::lock_guard lock(s.mutex);
    return uniformFloat(s.engine, min, max);
}

Angle Random::getAngle(const Angle& base, float spread) {
    const float offset = getFloat(-spread, spread);
    const float radians = static_cast<float>(offset / DegreesPerRadian);
    return Angle(base.radians + radians);
}

}  // namespace Utility
