#include "native/CoreExports.hpp"

#include <string>

#include "core/Logger.hpp"
#include "core/Point.hpp"
#include "core/Random.hpp"

namespace {

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }
Point pointOf(PirnUiPoint p) { return Point(p.x, p.y); }  // validated: NaN becomes (0, 0)

}  // namespace

extern "C" {

void pirn_log_debug(const char* text) { Logger::debug(textOf(text)); }
void pirn_log_info(const char* text) { Logger::info(textOf(text)); }
void pirn_log_warn(const char* text) { Logger::warn(textOf(text)); }
void pirn_log_error(const char* text) { Logger::error(textOf(text)); }

std::int32_t pirn_random_get_int(std::int32_t min, std::int32_t max) { return Utility::Random::getInt(min, max); }
float pirn_random_get_float(float min, float max) { return Utility::Random::getFloat(min, max); }

float pirn_random_get_angle(std::int32_t base, float spread) {
    const Angle angle = Utility::Random::getAngle(Angle(static_cast<double>(base) / DegreesPerRadian), spread);
    return static_cast<float>(angle.radians * DegreesPerRadian);
}

float pirn_geometry_bearing(PirnUiPoint from, PirnUiPoint to) {
    return static_cast<float>(pointOf(from).bearing(pointOf(to)).radians * DegreesPerRadian);
}

float pirn_geometry_bearing_to(PirnUiPoint a, PirnUiPoint b) { return pirn_geometry_bearing(b, a); }

float pirn_geometry_distance(PirnUiPoint a, PirnUiPoint b) {
    return static_cast<float>(pointOf(a).to(pointOf(b)));
}
}
