/*
 * Guards what is read from script values: property tests answer false for primitives before the
 * engine is asked, and a claimed length is checked as a double before it is narrowed to 32 bits.
 */
#include "modules/ScriptArrays.hpp"

#include <cmath>
#include <cstdio>

namespace Module::ScriptArrays {

bool hasProperty(const qjs::Value& object, const char* name) {
    if (object.context() == nullptr || name == nullptr || !object.isObject()) return false;
    return object.has(name);
}

bool isSet(const qjs::Value& object, const char* name) {
    return hasProperty(object, name) && !object.get(name).isNullish();
}

std::uint32_t boundedLength(const qjs::Value& array, std::uint32_t limit) {
    const double claimed = array.get("length").as<double>();
    if (claimed > static_cast<double>(limit)) {
        JSContext* ctx = array.context();
        constexpr const char* Format = "Array length %s exceeds the limit of %u elements";
        // A finite double can run to over 300 digits; snprintf cuts the text to 31 and terminates
        // it.
        char digits[32];
        if (std::isinf(claimed)) {
            std::snprintf(digits, sizeof digits, "Infinity");
        } else {
            std::snprintf(digits, sizeof digits, "%.0f", claimed);
        }
        JS_ThrowRangeError(ctx, Format, digits, static_cast<unsigned>(limit));
        throw qjs::exception(ctx);
    }
    // NaN passes the limit check but fails this comparison, giving 0, as do -3 and 0.5; 2.9 gives
    // 2.
    return claimed >= 1 ? static_cast<std::uint32_t>(claimed) : 0u;
}

}  // namespace Module::ScriptArrays
