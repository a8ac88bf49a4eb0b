// "Orvek/Renderable": the exports with structured arguments or results: atlas frames,
// particle configuration, text colours and colour areas, shaders, mesh and polyline
// geometry, and key-frame animations with their end callbacks.
//
// Structured values are read whole on the script thread into plain records; the task owns
// them. Object colours are read by the shared colour reader on its unit scale: a channel
// that is missing or not a number is full, so no NaN reaches a renderable.
#include <cmath>

#include "compositor/Compositor.hpp"
#include "compositor/WindowResources.hpp"
#include "modules/AnimationDescription.hpp"
#include "modules/ParticleDescription.hpp"
#include "modules/RenderableAnimationEnd.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/RenderableModule.hpp"
#include "modules/ScriptArrays.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/RenderableOperations.hpp"
#include "renderables/Text.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module::RenderableModule {
namespace {

namespace Ops = Orvek::RenderableOps;
namespace UI = UserInterfaceInternal;
using Orvek::Text;

constexpr const char* NotText = "Renderable is not text";
constexpr const char* ListFailed = "Failed to list text colour areas";
constexpr const char* NotMesh = "Renderable is not a mesh";
constexpr const char* NoVertices = "Mesh geometry requires at least one vertex";
constexpr const char* NotPolyline = "Renderable is not a polyline";
constexpr const char* NoKeyFrames = "Animation requires at least one keyframe";
// Thrown with throwRange while the arguments are being read, so bad indices end the call before a
// task is queued. The other texts here are rejections that a task hands back.
constexpr const char* AreaIndices = "Colour area requires integer indices with 0 <= start < end";

// Converts whatever the key holds and adds no default of its own, unlike the colour reader, so
// callers must pass objects that carry the key.
float component(const qjs::Value& object, const char* key) { return object.get(key).as<float>(); }

// Copies the coordinates out of the script value, so the record can be captured by a task and used
// on the process thread without touching the script engine.
PirnUiPoint pointRecord(const qjs::Value& object) {
    const Point point = object.as<Point>();
    return {point.x, point.y};
}

// The object colours of this module are on the unit scale of the shared reader.
glm::vec4 unitColour(const qjs::Value& object, const char* what) {
    return UI::requireColourFor(object, what, Orvek::ColourScale::Unit);
}

glm::vec4 vector4(const qjs::Value& object) {
    return {component(object, "x"), component(object, "y"), component(object, "z"), component(object, "w")};
}

// Has to pass before a double is cast to uint32, because casting a value out of range is undefined
// in C++. NaN and the infinities fail isfinite, 2.5 fails because its floor is 2, and 4294967295
// is the largest value a uint32 holds.
bool areaIndex(double value) { return std::isfinite(value) && value >= 0.0 && value <= 4294967295.0 && std::floor(value) == value; }

// Sets the pending RangeError in the script context first, then unwinds the C++ frames with
// qjs::exception, which refers to that pending error. The "%s" keeps a percent sign in the message
// from being read as a format.
[[noreturn]] void throwRange(JSContext* ctx, const char* message) {
    JS_ThrowRangeError(ctx, "%s", message);
    throw qjs::exception(ctx);
}

// Parses on the script thread. The shared pointer lets the task's lambda be copied without copying
// the frames, and const keeps those copies from changing them.
std::shared_ptr<const std::vector<PirnUiAnimationFrame>> readFrames(const qjs::Value& frames) {
    return std::make_shared<const std::vector<PirnUiAnimationFrame>>(UI::parseAnimationFrames(frames));
}

}  // namespace

void addFrameExports(qjs::Module& module, const Caller& caller) {
    module.function("setParticleConfig", [caller](std::uint32_t handle, qjs::Value config) {
        // Read here because a script value may only be touched on this thread; the task captures
        // the plain record by value and turns it into the engine's form on the process thread.
        const OrvekParticleConfig record = Orvek::ParticleScriptConfig::readParticleConfig(config);
        return change(caller, handle, [record](Orvek::Renderable& r) {
            auto* emitter = dynamic_cast<Orvek::ParticleEmitter*>(&r);
            // A renderable of another kind is left unchanged, and false becomes the default
            // rejection in change().
            if (!emitter) return false;
            emitter->setConfig(Orvek::ParticleConfigC::engineConfig(record));
            return true;
        });
    });
    module.function("setParticleFrames", [caller](std::uint32_t handle, qjs::Value value) {
        // Two forms are accepted: a bare array of frames, or an object with "frames", "frameMode"
        // and "frame". The bare array keeps mode None and rate 0.
        const bool list = value.isArray();
        const qjs::Value source = list ? value : value.get("frames");
        auto frames = std::make_shared<std::vector<Orvek::ParticleFrame>>(
            Velmoradin::Scripting::readParticleFrames(source));
        auto mode = Orvek::ParticleFrameMode::None;
        std::int32_t rate = 0;
        if (!list) {
            // A missing or unknown word leaves the mode at None without an error.
            if (const qjs::Value word = value.get("frameMode"); word.truthy()) {
                const std::string text = word.toString();
                if (text == "random") mode = Orvek::ParticleFrameMode::Random;
                if (text == "over-lifetime") mode = Orvek::ParticleFrameMode::OverLifetime;
            }
            if (const qjs::Value frame = value.get("frame"); frame.truthy()) rate = frame.as<std::int32_t>();
        }
        return change(caller, handle, [frames, mode, rate](Orvek::Renderable& r) {
            auto* emitter = dynamic_cast<Orvek::ParticleEmitter*>(&r);
            if (!emitter) return false;
            emitter->setFrames(*frames, mode, static_cast<unsigned>(static_cast<std::uint32_t>(rate)));
            return true;
        });
    });
    module.function("addSpriteFrame", [caller](std::uint32_t handle, qjs::Value value) {
        // Value-initialised, so a key the script leaves out keeps its initial value instead of
        // indeterminate memory.
        PirnUiSpriteFrame frame{};
        if (const qjs::Value v = value.get("size"); v.truthy()) frame.size = pointRecord(v);
        if (const qjs::Value v = value.get("origin"); v.truthy()) frame.origin = pointRecord(v);
        // The box itself is optional, but once given, both "min" and "max" are read without a
        // further check.
        if (const qjs::Value v = value.get("aabb"); v.truthy()) {
            frame.aabb.min = pointRecord(v.get("min"));
            frame.aabb.max = pointRecord(v.get("max"));
        }
        if (const qjs::Value v = value.get("colour"); v.truthy()) {
            const glm::vec4 c = unitColour(v, "addSpriteFrame key \"colour\"");
            // Tells the engine operation that a colour was given, since the colour channels alone
            // cannot be told apart from a colour left out.
            frame.hasColour = 1;
            frame.colour = {c.r, c.g, c.b, c.a};
        }
        return change(caller, handle, [frame](Orvek::Renderable& r) { return Ops::addSpriteFrame(r, frame); });
    });
}

void addTextColourExports(qjs::Module& module, const Caller& caller) {
    module.function("setTextColour", [caller](std::uint32_t handle, qjs::Value colour) {
        // A missing colour object raises the engine's own property-read error.
        if (colour.isNullish()) (void)colour.get("r");
        const glm::vec4 value = unitColour(colour, "setTextColour");
        return change(caller, handle, [value](Orvek::Renderable& r) { return Ops::setTextColour(r, value); });
    });
    // The indices arrive as doubles so that areaIndex sees the script's number as given; a uint32
    // parameter could not represent -1 or 2.5 and the check would come too late.
    const auto addArea = [caller](std::uint32_t handle, double start, double end, qjs::Value colour) {
        JSContext* ctx = caller.scripting->getJSContext();
        // The end must lie beyond the start, so 3, 3 is refused as an empty range and 0, 1 is the
        // smallest area at the front of the text.
        if (!areaIndex(start) || !areaIndex(end) || !(start < end)) throwRange(ctx, AreaIndices);
        glm::vec4 value;
        if (!UI::readColour(colour, value)) throwRange(ctx, UI::InvalidColourValue);
        const auto from = static_cast<std::uint32_t>(start), to = static_cast<std::uint32_t>(end);
        return call(caller, handle, [from, to, value](Orvek::Renderable& r) {
            auto* text = dynamic_cast<Text*>(&r);
            // Id 0 stands for "no area added": a renderable that is not text gives it directly,
            // and a 0 from the text itself is rejected in the same way. A script therefore only
            // receives non-zero ids.
            const std::uint32_t id = text ? text->addColourArea(from, to, value) : 0;
            if (id == 0) return AsyncResult::failure(NotText);
            text->prepare();
            return AsyncResult::success(id);
        });
    };
    // Both spellings are bound to the same lambda, so a change to its behaviour reaches both
    // names.
    module.function("addColourArea", addArea);
    module.function("addColorArea", addArea);
    const auto listAreas = [caller](std::uint32_t handle) {
        // A fresh holder for each call, kept alive by both lambdas. The task fills it on the
        // process thread and the converter reads it afterwards, so the two never use it at once.
        auto areas = std::make_shared<std::vector<Text::ColourArea>>();
        return call(
            caller, handle,
            [areas](Orvek::Renderable& r) {
                auto* text = dynamic_cast<Text*>(&r);
                if (!text) return AsyncResult::failure(NotText);
                *areas = text->getColourAreas();
                return AsyncResult::success();
            },
            [areas](Orvek::Scripting& s, const AsyncResult&) {
                // Script objects are built here and not in the task, because the context may only
                // be used on the script thread.
                qjs::Context& context = s.getContext();
                qjs::Value array = context.newArray();
                for (std::uint32_t i = 0; i < areas->size(); ++i) {
                    const Text::ColourArea& area = (*areas)[i];
                    qjs::Value entry = context.newObject();
                    entry.set("id", area.id);
                    entry.set("start", static_cast<double>(area.begin));
                    entry.set("end", static_cast<double>(area.end));
                    // The colour goes out as an array in the order r, g, b, a, not as an object
                    // with named channels.
                    entry.set("colour", std::vector<double>{area.colour.r, area.colour.g, area.colour.b, area.colour.a});
                    array.set(i, entry);
                }
                return array;
            });
    };
    module.function("listColourAreas", listAreas);
    module.function("listColorAreas", listAreas);
    const auto deleteArea = [caller](std::uint32_t handle, std::uint32_t id) {
        return call(caller, handle, [id](Orvek::Renderable& r) {
            auto* text = dynamic_cast<Text*>(&r);
            // The null test must come first. A renderable that is not text and an id that deletes
            // nothing both resolve with false, whereas adding an area to something that is not
            // text rejects.
            const bool deleted = text && text->deleteColourArea(id);
            // Prepared again only when an area was really removed, which also guarantees that text
            // is not null here.
            if (deleted) text->prepare();
            return AsyncResult::success(deleted);
        });
    };
    module.function("deleteColourArea", deleteArea);
    module.function("deleteColorArea", deleteArea);
}

void addShaderExports(qjs::Module& module, const Caller& caller) {
    module.function("setShader", [caller](std::uint32_t handle, std::uint32_t window, qjs::Value description) {
        const qjs::Value vert = description.get("vert");
        std::string vertex = vert.truthy() ? vert.toString() : std::string();
        const qjs::Value frag = description.get("frag");
        std::string fragment = frag.truthy() ? frag.toString() : std::string();
        const qjs::Value blend = description.get("blend");
        // "blend" wins when it is truthy and "blendMode" is read only in its place; with both
        // given, the second is ignored. The 0 is the fallback handed to the reader.
        const int mode = UI::readBlendMode(blend.truthy() ? blend : description.get("blendMode"), 0);
        // Copied out as a raw pointer for the task, so the compositor has to outlive every queued
        // setShader task.
        Velmoradin::Compositor* compositor = caller.compositor;
        return call(caller, handle,
                    [compositor, window, vertex = std::move(vertex), fragment = std::move(fragment),
                     mode](Orvek::Renderable& r) {
                        const auto shader =
                            Orvek::loadWindowShader(*compositor, window, vertex, fragment, mode);
                        // The shader is loaded before the renderable is touched, so a failed load
                        // leaves the current shader in place.
                        if (!shader) return AsyncResult::failure({});
                        r.setShader(*shader);
                        return AsyncResult::success(true);
                    });
    });
    module.function("clearShader", [caller](std::uint32_t handle) {
        // The comma expression supplies the true that change() expects, so the default rejection
        // comes only from a handle that names nothing.
        return change(caller, handle, [](Orvek::Renderable& r) { return r.clearShader(), true; });
    });
    module.function("setShaderParams", [caller](std::uint32_t handle, qjs::Value first, qjs::Value second) {
        // Both vectors are read before anything is queued, so an error while reading the second
        // leaves the renderable's first one unchanged too.
        const glm::vec4 a = vector4(first);
        const glm::vec4 b = vector4(second);
        return change(caller, handle, [a, b](Orvek::Renderable& r) {
            r.hasShaderParams = true;
            r.shaderParams[0] = a;
            r.shaderParams[1] = b;
            // The parameters are written straight into the fields, so the version has to be raised
            // by hand, after the last write.
            r.bumpVersion();
            return true;
        });
    });
}

void addGeometryExports(qjs::Module& module, const Caller& caller) {
    const auto setGeometry = [caller](std::uint32_t handle, qjs::Value geometry) {
        // A throwaway model that serves only as the parser's target; its vertices and indices are
        // moved out and the rest is dropped.
        vkr::Model scratch;
        UI::applyGeometry(scratch, geometry);
        auto vertices = std::make_shared<std::vector<vkr::Vertex>>(std::move(scratch.vertices));
        auto indices = std::make_shared<std::vector<std::uint16_t>>(std::move(scratch.indices));
        return call(caller, handle, [vertices, indices](Orvek::Renderable& r) {
            // The type is tested before the vertices, so empty geometry sent to a renderable that
            // is not a mesh reports the wrong type, not the missing vertices.
            if (r.getType() != Orvek::Renderable::Type::Mesh) return AsyncResult::failure(NotMesh);
            if (vertices->empty()) return AsyncResult::failure(NoVertices);
            // Moves the data out of the shared vectors, which works because a task runs once; a
            // second run would find no vertices and reject.
            Ops::setMeshGeometry(r, std::move(*vertices), std::move(*indices));
            return AsyncResult::success(true);
        });
    };
    module.function("setGeometry", setGeometry);
    module.function("setMeshGeometry", setGeometry);
    module.function("setPolylinePoints", [caller](std::uint32_t handle, qjs::Value value) {
        auto points = std::make_shared<std::vector<Orvek::Polyline::PointStyle>>();
        // A value that is not an array leaves the list empty, and the task still runs with no
        // points.
        if (value.isArray()) {
            // The length comes from the script, so it is bounded by MaxPoints before it drives the
            // reservation and the loop.
            const std::uint32_t count = ScriptArrays::boundedLength(value, Orvek::Polyline::MaxPoints);
            points->reserve(ScriptArrays::reservation(count));
            for (std::uint32_t i = 0; i < count; ++i) {
                const qjs::Value entry = value.get(i);
                Orvek::Polyline::PointStyle point;
                const qjs::Value position = entry.get("position");
                // Accepts a nested or a flat point: {position: {x: 1, y: 2}} and {x: 1, y: 2} both
                // give (1, 2).
                const PirnUiPoint p = pointRecord(position.truthy() ? position : entry);
                point.position = Point(p.x, p.y);
                if (const qjs::Value space = entry.get("space"); space.truthy()) {
                    // Only the exact word "world" gives 1; another word gives 0, and a missing one
                    // keeps the default of PointStyle.
                    point.space = space.toString() == "world" ? 1 : 0;
                }
                // Tested with isNumber and not for truthiness, so a width of 0 is taken, while the
                // string "3" is ignored.
                if (const qjs::Value width = entry.get("width"); width.isNumber()) point.width = width.as<float>();
                qjs::Value colour = entry.get("colour");
                if (!colour.truthy()) colour = entry.get("color");
                // An unreadable colour keeps the point's default instead of raising an error as
                // addColourArea does.
                if (glm::vec4 c; UI::readColour(colour, c)) point.colour = c;
                points->push_back(std::move(point));
            }
        }
        return call(caller, handle, [points](Orvek::Renderable& r) {
            if (Ops::setPolylinePoints(r, std::move(*points)) == Ops::Refused) return AsyncResult::failure(NotPolyline);
            return AsyncResult::success(true);
        });
    });
}

void addAnimationExports(qjs::Module& module, const Caller& caller) {
    module.function("addAnimation", [caller](std::uint32_t handle, qjs::Value frames) -> qjs::Value {
        auto read = readFrames(frames);
        // An empty list answers with a plain false instead of a promise, and the handle is not
        // looked up at all.
        if (read->empty()) return caller.scripting->getContext().newValue(false);
        return call(caller, handle, [read](Orvek::Renderable& r) {
            // The key frames are turned into an engine animation on the process thread, and the
            // promise resolves with what the operation returns.
            return AsyncResult::success(Ops::addAnimation(r, Ops::animationFromFrames(read->data(), read->size())));
        });
    });
    module.function("updateAnimation", [caller](std::uint32_t handle, std::int32_t index, qjs::Value frames, double time) {
        auto read = readFrames(frames);
        return call(caller, handle, [read, index, time](Orvek::Renderable& r) {
            // Checked inside the task, so an unknown handle is rejected with the default text
            // first and this message appears only for a renderable that exists.
            if (read->empty()) return AsyncResult::failure(NoKeyFrames);
            const bool updated =
                Ops::replaceAnimation(r, index, Ops::animationFromFrames(read->data(), read->size()), time);
            return updated ? AsyncResult::success() : AsyncResult::failure({});
        });
    });
    module.function("startAnimation", [caller](std::uint32_t handle, std::int32_t index, double time) {
        return change(caller, handle, [index, time](Orvek::Renderable& r) { return r.startAnimation(index, time, true), true; });
    });
    module.function("stopAnimation", [caller](std::uint32_t handle, double time) {
        return change(caller, handle, [time](Orvek::Renderable& r) { return Ops::stopAnimation(r, time), true; });
    });
    module.function("onAnimationEnd", [caller](std::uint32_t handle, std::int32_t index, qjs::Value callback) {
        // The script function is wrapped on the script thread in a reference that may travel
        // between threads, because the process thread holds it with the animation and must not
        // touch or free a script value itself.
        auto complete = animationEndCallback(
            caller.scripting->scopeId(),
            Orvek::makeThreadSafeCallbackRef(*caller.scripting, std::move(callback), "renderable.releaseAnimationCallback"),
            "renderable.animationEnd");
        return change(caller, handle,
                      [index, complete](Orvek::Renderable& r) { return Ops::setAnimationEnd(r, index, complete); });
    });
}

}  // namespace Module::RenderableModule
