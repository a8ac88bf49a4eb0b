// "Orvek/Log": log rows from script, through the exported pirn_log_* functions.
#include <cmath>
#include <cstdio>

#include "modules/Modules.hpp"
#include "native/CoreExports.hpp"
#include "scripting/Scripting.hpp"

namespace Module {

// Tests the types in turn and turns the first match into text. A top-level string comes out bare,
// while one inside an object goes through JSON and keeps its quotes: "a" logs as a, but ["a"]
// shows "a" in quotes.
std::string jsValueToString(JSContext* ctx, JSValueConst value) {
    if (JS_IsUndefined(value)) return "undefined";
    if (JS_IsNull(value)) return "null";
    if (JS_IsBool(value)) return JS_VALUE_GET_BOOL(value) ? "true" : "false";
    if (JS_IsNumber(value)) {
        double number = 0;
        JS_ToFloat64(ctx, &number, value);
        if (std::isnan(number)) return "NaN";
        if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
        char buffer[512];
        // Six decimals for every finite number, whole ones included: 3 logs as 3.000000 and
        // 0.0000001 as 0.000000. The largest double has 309 digits before the point, so even with
        // its sign and decimals it fits the buffer.
        std::snprintf(buffer, sizeof buffer, "%f", number);
        return buffer;
    }
    if (JS_IsString(value)) return qjs::js_traits<std::string>::unwrap(ctx, value);
    if (JS_IsObject(value)) {
        JSValue json = JS_JSONStringify(ctx, value, JS_NULL, JS_NewInt32(ctx, 2));
        if (JS_IsException(json)) {
            // Stringifying throws on a cyclic object, for one. The pending exception is taken and
            // freed here, because the log call goes on to return normally and must not leave it
            // behind in the context.
            JS_FreeValue(ctx, JS_GetException(ctx));
            return "[Object]";
        }
        std::string text = "[Object]";
        // A function stringifies to undefined rather than to a string, so the placeholder text
        // stays.
        if (JS_IsString(json)) text = qjs::js_traits<std::string>::unwrap(ctx, json);
        JS_FreeValue(ctx, json);
        return text;
    }
    return "[Object]";
}

std::string logMessage(const std::vector<std::string>& parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The space goes before each part but the first: "a" and "1.000000" join to "a 1.000000",
        // and no parts give an empty row.
        if (i) joined += ' ';
        joined += parts[i];
    }
    return joined;
}

void Log(Orvek::Scripting& scripting) {
    qjs::Context& ctx = scripting.getContext();
    qjs::Module& module = ctx.addModule("Orvek/Log");
    const auto add = [&](const char* name, void (*sink)(const char*)) {
        module.add(name, ctx.newRawFunction(name, 0, [sink](JSContext* c, JSValueConst, int argc, JSValueConst* argv) {
            std::vector<std::string> parts;
            parts.reserve(static_cast<std::size_t>(argc));
            for (int i = 0; i < argc; ++i) parts.push_back(jsValueToString(c, argv[i]));
            sink(logMessage(parts).c_str());  // ends at the first NUL, as a C text does
            return JS_NULL;
        }));
    };
    add("debug", pirn_log_debug);
    add("info", pirn_log_info);
    add("warn", pirn_log_warn);
    add("error", pirn_log_error);
}

}  // namespace Module
