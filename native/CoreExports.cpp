#include "native/CoreExports.hpp"

#include <string>

#include "core/Logger.hpp"
#include "core/Point.hpp"
#include "core/Random.hpp"

namespace {

Point pointOf(PirnUiPoint p) { return Point(p.x, p.y); }  // validated: NaN becomes (0, 0)

// A row that cannot be queued (out of memory) is dropped: the caller may be C code.
void logRow(void (*write)(const std::string&), const char* text) noexcept {
    try {
        write(text ? std::string(text) : std::string());
    } catch (...) {
    }
}

}  // namespace

extern "C" {

void pirn_log_debug(const char* text) { logRow(Logger::debug, text); }
void pirn_log_info(const char* text) { logRow(Logger::info, text); }
void pirn_log_warn(const char* text) { logRow(Logger::warn, text); }
void pirn_log_error(const char* text) { logRow(Logger::error, text); }

// The shared generator's lock is the only thing that can throw here; a draw it refuses
// gives the lower bound (the base for an angle).
std::int32_t pirn_random_get_int(std::int32_t min, std::int32_t max) {
    try {
        return Utility::Random::getInt(min, max);
    } catch (...) {
        return min;
    }
}

float pirn_random_get_float(float min, float max) {
    try {
        return Utility::Random::getFloat(min, max);
    } catch (...) {
        return min;
    }
}

float pirn_random_get_angle(std::int32_t base, float spread) {
    try {
        const Angle angle = Utility::Random::getAngle(Angle(static_cast<double>(base) / DegreesPerRadian), spread);
        return static_cast<float>(angle.radians * DegreesPerRadian);
    } catch (...) {
        return static_cast<float>(base);
    }
}

float pirn_geometry_bearing(PirnUiPoint from, PirnUiPoint to) {
    return static_cast<float>(pointOf(from).bearing(pointOf(to)).radians * DegreesPerRadian);
}

float pirn_geometry_bearing_to(PirnUiPoint a, PirnUiPoint b) { return pirn_geometry_bearing(b, a); }

float pirn_geometry_distance(PirnUiPoint a, PirnUiPoint b) {
    return static_cast<float>(pointOf(a).to(pointOf(b)));
}
}
