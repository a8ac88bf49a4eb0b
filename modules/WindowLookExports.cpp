// Scene background, scene lighting and post-processing exports of "Velmoradin/Window".
#include "modules/WindowLookExports.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "renderables/ColourScale.hpp"
#include "renderer/GpuPostFxBackend.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardHost;
using Velmoradin::Compositor;

// Turns script options into plain C++ values and applies them to a window's background, lighting
// or effect chain. Each export first runs its reader on the options, so the task it then queues
// through `onWindow` carries no script object to the process thread. There `onWindow` checks that
// the caller may act on the window, calls the compositor and turns a false answer or an exception
// into a failure text. The readers differ in strictness: background and lighting throw on values
// out of range, while effect passes mostly ignore fields of the wrong type.
constexpr const char* WindowNotFound = "Window not found";
constexpr const char* ShaderPathsRequired = "Scene background requires vert and frag shader paths";
constexpr const char* SeedRule = "Scene background seed must be an unsigned 32-bit number";
constexpr const char* SemanticRule = "Scene background textureSemantic must be 'colour', 'color', or 'data'";
constexpr const char* ColourFinite = "Scene light colour components must be finite";
constexpr const char* ColourRange = "Scene light colour components must be between 0 and 255";
// The 16 in this text repeats the limit tested in `readLighting`; change both together.
constexpr const char* MaxPointLightsRule = "Scene maxPointLights must be an integer from 0 to 16";
constexpr const char* AmbientRule = "Scene ambient intensity must not be negative";
constexpr const char* DirectionRule = "Scene directional light direction must be a finite non-zero vector";
constexpr const char* DirectionalRule = "Scene directional light intensity must not be negative";

// Own enumerable text keys of an object, in the engine's order.
std::vector<std::string> ownKeys(const qjs::Value& object) {
    JSContext* ctx = object.context();
    JSPropertyEnum* names = nullptr;
    std::uint32_t count = 0;
    if (JS_GetOwnPropertyNames(ctx, &names, &count, object.raw(), JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0)
        throw qjs::exception(ctx);
    std::vector<std::string> keys;
    keys.reserve(count);
    bool failed = false;
    // The loop goes on after a failed conversion, because the remaining atoms still have to be
    // freed. That is why the failure is only noted here and thrown once the array is gone.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!failed) {
            const char* name = JS_AtomToCString(ctx, names[i].atom);
            if (name == nullptr) {
                failed = true;
            } else {
                keys.emplace_back(name);
                JS_FreeCString(ctx, name);
            }
        }
        JS_FreeAtom(ctx, names[i].atom);
    }
    js_free(ctx, names);
    if (failed) throw qjs::exception(ctx);
    return keys;
}

// A value that is not an object, such as an absent `params`, gives an empty map and no error.
std::map<std::string, Orvek::PostFxParamValue> readParams(const qjs::Value& object) {
    std::map<std::string, Orvek::PostFxParamValue> params;
    if (!object.isObject()) return params;
    for (const std::string& key : ownKeys(object)) params[key] = parsePostFxParamValue(object.get(key.c_str()));
    return params;
}

// Starts from the defaults of `PostFxPass` and overwrites a field only when the script gives a
// usable value. A field of the wrong type is skipped without an error: an `id` given as the number
// 5 leaves `pass.id` as it was.
Orvek::PostFxPass readPass(const qjs::Value& value) {
    Orvek::PostFxPass pass;
    const auto text = [&](const char* key, std::string& out) {
        const qjs::Value v = value.get(key);
        if (v.isString()) out = v.toString();
    };
    text("id", pass.id);
    text("vert", pass.vert);
    text("frag", pass.frag);
    if (const qjs::Value v = value.get("bloomPyramid"); v.isBool()) pass.bloomPyramid = v.truthy();
    if (const qjs::Value v = value.get("bloomFastMode"); v.isBool()) pass.bloomFastMode = v.truthy();
    // Any string other than "scene_only" makes the pass apply to the interface too, misspellings
    // included. A value that is not a string keeps the default.
    if (const qjs::Value v = value.get("uiMode"); v.isString()) pass.appliesToUi = v.toString() != "scene_only";
    // Looser than the two bloom flags: anything but undefined counts, so 0 or null switches the
    // pass off where `bloomFastMode: 0` would be ignored.
    if (const qjs::Value v = value.get("enabled"); !v.isUndefined()) pass.enabled = v.truthy();
    pass.params = readParams(value.get("params"));
    return pass;
}

// A scene colour on the byte scale ("a" absent: opaque). Unlike the entity render colour,
// lighting refuses what it cannot take rather than clamping it.
glm::vec4 parseSceneColour(const qjs::Value& value) {
    double c[4] = {value.get("r").as<double>(), value.get("g").as<double>(), value.get("b").as<double>(), 255.0};
    const qjs::Value alpha = value.get("a");
    if (!alpha.isUndefined()) c[3] = alpha.as<double>();
    // All components are tested for being finite before any is tested for range, so r = 300 with g
    // = NaN reports the finite rule. The separate pass also matters because NaN would slip through
    // the range comparisons, which are both false for it.
    for (double component : c)
        if (!std::isfinite(component)) throw std::runtime_error(ColourFinite);
    for (double component : c)
        if (component < 0 || component > 255) throw std::runtime_error(ColourRange);
    return Orvek::scaledColour(c[0], c[1], c[2], c[3], Orvek::ColourScale::Bytes);
}

// A float intensity at least 0 (NaN fails the test too).
float readIntensity(const qjs::Value& light, const char* rule) {
    // Narrowed before the test, so a value that is finite as a double but too large for a float,
    // such as 1e39, is refused as well.
    const float intensity = static_cast<float>(light.get("intensity").as<double>());
    if (!std::isfinite(intensity) || !(intensity >= 0.0f)) throw std::runtime_error(rule);
    return intensity;
}

// Reads a whole lighting description or throws, so a half-read one never reaches the compositor.
// An absent `maxPointLights` keeps the default of `SceneLighting`. `ambient` is read without a
// presence test, while `directional` may be left out.
vkr::SceneLighting readLighting(const qjs::Value& options) {
    vkr::SceneLighting lighting;
    const qjs::Value cap = options.get("maxPointLights");
    if (!cap.isUndefined()) {
        const double number = cap.as<double>();
        // The type test refuses a string such as "8" although it converts to a number. Comparing
        // with the floor refuses 2.5, and both ends, 0 and 16, are allowed.
        if (!cap.isNumber() || !std::isfinite(number) || number < 0 || number > 16 || number != std::floor(number))
            throw std::runtime_error(MaxPointLightsRule);
        lighting.maxPointLights = static_cast<std::int32_t>(number);
    }
    const qjs::Value ambient = options.get("ambient");
    lighting.ambientColour = parseSceneColour(ambient.get("colour"));
    lighting.ambientIntensity = readIntensity(ambient, AmbientRule);
    const qjs::Value directional = options.get("directional");
    // Without a directional light its fields keep the defaults of `SceneLighting`.
    if (!directional.truthy()) return lighting;
    const qjs::Value direction = directional.get("direction");
    const float z = static_cast<float>(direction.get("z").as<double>());
    const float y = static_cast<float>(direction.get("y").as<double>());
    const float x = static_cast<float>(direction.get("x").as<double>());
    // Read before the direction is checked, so when both are bad the script sees the colour error.
    const glm::vec4 colour = parseSceneColour(directional.get("colour"));
    const float intensity = static_cast<float>(directional.get("intensity").as<double>());
    // Can overflow for huge but finite components: x = 1e20 squares past the float range and gives
    // an infinite length. The length therefore gets its own finite test below.
    const float length = std::sqrt(x * x + y * y + z * z);
    // The lower bound keeps the division below away from zero and from vectors too short to give a
    // reliable direction.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(length) || length < 0.0001f)
        throw std::runtime_error(DirectionRule);
    if (!std::isfinite(intensity) || !(intensity >= 0.0f)) throw std::runtime_error(DirectionalRule);
    // Stored with length 1: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    lighting.direction = glm::vec3(x, y, z) * (1.0f / length);
    lighting.directionalColour = colour;
    lighting.directionalIntensity = intensity;
    // An intensity of 0 is accepted but leaves the light disabled, so the enabled flag always
    // agrees with the intensity.
    lighting.directionalEnabled = intensity > 0.0f;
    return lighting;
}

// A checked background description in plain values, copied into the task. An empty `texture` means
// the options named none.
struct BackgroundRequest {
    std::string vertex;
    std::string fragment;
    std::uint32_t seed = 0;
    std::string texture;
    vkr::TextureSemantic semantic = vkr::TextureSemantic::Color;
};

// All options are read first and judged afterwards, in the order shader paths, seed, semantic.
// With several mistakes the script is told of the first in that order.
BackgroundRequest readBackground(const qjs::Value& options) {
    BackgroundRequest request;
    request.vertex = options.get("vert").toString();
    request.fragment = options.get("frag").toString();
    if (const qjs::Value texture = options.get("texture"); texture.truthy()) request.texture = texture.toString();
    const qjs::Value semanticValue = options.get("textureSemantic");
    const std::string semantic = semanticValue.truthy() ? semanticValue.toString() : "colour";
    const double seed = options.get("seed").as<double>();
    if (request.vertex.empty() || request.fragment.empty()) throw std::runtime_error(ShaderPathsRequired);
    // The range test comes before the cast because converting a negative or too large double to an
    // unsigned integer is undefined. A fraction passes and is dropped below, so 7.9 gives seed 7.
    if (!std::isfinite(seed) || seed < 0 || seed > 4294967295.0) throw std::runtime_error(SeedRule);
    request.seed = static_cast<std::uint32_t>(std::trunc(seed));
    // "data" is the only word that changes the field; both spellings of colour keep the default of
    // the struct.
    if (semantic == "data")
        request.semantic = vkr::TextureSemantic::Data;
    else if (semantic != "colour" && semantic != "color")
        throw std::runtime_error(SemanticRule);
    return request;
}

}  // namespace

// The C++ type returned selects the alternative stored in the parameter value, hence the explicit
// cast to float. A missing or non-string `type` reads as "float", and an unknown type word gives
// 0.0 without an error.
Orvek::PostFxParamValue parsePostFxParamValue(const qjs::Value& value) {
    const qjs::Value typeValue = value.get("type");
    const std::string type = typeValue.isString() ? typeValue.toString() : "float";
    const qjs::Value v = value.get("value");
    if (type == "float") return static_cast<float>(v.as<double>());
    // The engine's 32-bit conversion: NaN is 0, other values wrap; no undefined conversion.
    if (type == "int") return v.as<std::int32_t>();
    if (type == "bool") return v.truthy();
    // Vector components are read by index and extra ones are ignored: "vec2" with [1, 2, 3] gives
    // (1, 2).
    const auto component = [&](std::uint32_t i) { return static_cast<float>(v.get(i).as<double>()); };
    if (type == "vec2") return glm::vec2(component(0), component(1));
    if (type == "vec3") return glm::vec3(component(0), component(1), component(2));
    if (type == "vec4") return glm::vec4(component(0), component(1), component(2), component(3));
    return 0.0f;
}

Orvek::PostFxConfig parsePostFxConfig(const qjs::Value& value) {
    Orvek::PostFxConfig config;
    if (!value.isObject()) return config;
    if (const qjs::Value enabled = value.get("enabled"); !enabled.isUndefined()) config.enabled = enabled.truthy();
    const qjs::Value passes = value.get("passes");
    // A `passes` value that is not an array leaves the chain empty but keeps the `enabled` flag
    // read above.
    if (!passes.isArray()) return config;
    const std::uint32_t length = passes.get("length").as<std::uint32_t>();
    // The length is checked before any element is read: a claimed length of 2^31 costs nothing.
    if (length > Orvek::GpuPostFxBackend::MaxPasses)
        throw std::runtime_error("Post-processing chain may hold at most " +
                                 std::to_string(Orvek::GpuPostFxBackend::MaxPasses) + " passes, got " +
                                 std::to_string(length));
    for (std::uint32_t i = 0; i < length; ++i) {
        const qjs::Value entry = passes.get(i);
        // One bad entry refuses the whole chain, and the index in the text counts from 0. For [{},
        // 5] the text names pass 1.
        if (!entry.isObject())
            throw std::runtime_error("Post-processing pass " + std::to_string(i) + " must be an object");
        config.passes.push_back(readPass(entry));
    }
    return config;
}

// The tasks keep the scripting, compositor and host by address, so these must outlive every queued
// task. `caller` is kept by copy and asked anew in each task.
void registerWindowLookExports(qjs::Module& module, Orvek::Scripting& scripting, Compositor& compositor,
                               BoardHost& host, std::function<WindowCaller()> caller) {
    Orvek::Scripting* s = &scripting;
    // Runs `work` on the process thread for a window the caller may act on; `work` answers
    // false when the window (or its renderer) is missing.
    const auto onWindow = [s, &compositor, &host, caller](std::uint32_t window, std::function<bool()> work) {
        return s->enqueueAsyncProcessTask([&compositor, &host, caller, window, work = std::move(work)] {
            AsyncResult result = AsyncResult::failure(WindowNotFound);
            host.runHereOnProcessThread([&] {
                // A missing window skips the access check, so the script gets "Window not found"
                // from the work's false answer and not a refusal.
                if (compositor.windowExists(window)) {
                    if (std::string error = windowAccessError(caller(), compositor, host, window); !error.empty()) {
                        result = AsyncResult::failure(error);
                        return;
                    }
                }
                try {
                    // Success is recorded only for a true answer. An exception derived from
                    // `std::exception` is turned into the promise's failure and does not leave the
                    // task.
                    if (work()) result = AsyncResult::success(true);
                } catch (const std::exception& error) {
                    result = AsyncResult::failure(error.what());
                }
            });
            return result;
        });
    };

    module.function("setSceneBackground", [onWindow, &compositor](std::uint32_t window, qjs::Value options) {
        // A throw here reaches the script from the call itself, as nothing has been queued yet.
        const BackgroundRequest r = readBackground(options);
        return onWindow(window, [&compositor, window, r] {
            return compositor.setWindowSceneBackground(window, r.vertex, r.fragment, r.seed, r.texture, r.semantic);
        });
    });
    module.function("clearSceneBackground", [onWindow, &compositor](std::uint32_t window) {
        return onWindow(window, [&compositor, window] { return compositor.clearWindowSceneBackground(window); });
    });
    module.function("setSceneLighting", [onWindow, &compositor](std::uint32_t window, qjs::Value options) {
        // Checked in full before queuing, so a bad option leaves the window's present lighting as
        // it is.
        const vkr::SceneLighting lighting = readLighting(options);
        return onWindow(window,
                        [&compositor, window, lighting] { return compositor.setWindowSceneLighting(window, lighting); });
    });
    module.function("clearSceneLighting", [onWindow, &compositor](std::uint32_t window) {
        return onWindow(window, [&compositor, window] { return compositor.clearWindowSceneLighting(window); });
    });

    module.function("setPostFx", [onWindow, &compositor](std::uint32_t window, qjs::Value options) {
        Orvek::PostFxConfig config = parsePostFxConfig(options);
        // The task owns the parsed chain, since the local one is gone by the time the work runs.
        return onWindow(window, [&compositor, window, config = std::move(config)] {
            return compositor.setWindowPostFx(window, config);
        });
    });
    module.function("setPostFxEnabled", [onWindow, &compositor](std::uint32_t window, qjs::Value flag) {
        // Converted by script truthiness, so 0 and an empty string switch the chain off.
        const bool enabled = flag.truthy();
        return onWindow(window,
                        [&compositor, window, enabled] { return compositor.setWindowPostFxEnabled(window, enabled); });
    });
    module.function("setPostFxPassEnabled",
                    [onWindow, &compositor](std::uint32_t window, qjs::Value pass, qjs::Value flag) {
                        const std::string id = pass.toString();
                        const bool enabled = flag.truthy();
                        return onWindow(window, [&compositor, window, id, enabled] {
                            return compositor.setWindowPostFxPassEnabled(window, id, enabled);
                        });
                    });
    module.function("setPostFxParam", [onWindow, &compositor](std::uint32_t window, qjs::Value pass, qjs::Value name,
                                                              qjs::Value value) {
        const std::string id = pass.toString();
        const std::string key = name.toString();
        // Parsed on its own, apart from any pass, so the declared `type` alone decides how the
        // value is stored.
        const Orvek::PostFxParamValue parsed = parsePostFxParamValue(value);
        return onWindow(window, [&compositor, window, id, key, parsed] {
            return compositor.setWindowPostFxParam(window, id, key, parsed);
        });
    });
    module.function("patchPostFxParams",
                    [onWindow, &compositor](std::uint32_t window, qjs::Value pass, qjs::Value params) {
                        const std::string id = pass.toString();
                        // Parameters are parsed one by one before anything is queued, so an
                        // exception in one of them means none is sent. A `params` that is not an
                        // object is sent as an empty patch.
                        std::map<std::string, Orvek::PostFxParamValue> patch = readParams(params);
                        return onWindow(window, [&compositor, window, id, patch = std::move(patch)] {
                            return compositor.patchWindowPostFxParams(window, id, patch);
                        });
                    });
}

}  // namespace Module
