// "Orvek/Random": draws from the process's shared random source.
#include "modules/Modules.hpp"
#include "native/CoreExports.hpp"
#include "scripting/Scripting.hpp"

namespace Module {

// The lambdas only forward their two arguments to the exported C functions, so how the bounds are
// treated is decided there; `getAngle` pairs an integer base with a float spread.
void Random(Orvek::Scripting& scripting) {
    scripting.getContext()
        .addModule("Orvek/Random")
        .function("getInt", [](std::int32_t min, std::int32_t max) { return pirn_random_get_int(min, max); })
        .function("getFloat", [](float min, float max) { return pirn_random_get_float(min, max); })
        .function("getAngle", [](std::int32_t base, float spread) { return pirn_random_get_angle(base, spread); });
}

}  // namespace Module
