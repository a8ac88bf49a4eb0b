#pragma once
// Exported logging, random and geometry functions: the plug-in interface's core family,
// also used by the program's own "Orvek/Log", "Orvek/Random" and "Orvek/Geometry".
// Callable from any thread; they never fail on their input, and nothing thrown inside
// leaves them.
#include <cstdint>

#include "renderables/ExportedRecords.hpp"

extern "C" {

void pirn_log_debug(const char* text);
void pirn_log_info(const char* text);
void pirn_log_warn(const char* text);
void pirn_log_error(const char* text);

std::int32_t pirn_random_get_int(std::int32_t min, std::int32_t max);
float pirn_random_get_float(float min, float max);
float pirn_random_get_angle(std::int32_t base, float spread);

float pirn_geometry_bearing(PirnUiPoint from, PirnUiPoint to);
float pirn_geometry_bearing_to(PirnUiPoint a, PirnUiPoint b);
float pirn_geometry_distance(PirnUiPoint a, PirnUiPoint b);
}
