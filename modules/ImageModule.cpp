// "Velmoradin/Image": images made at run time. `gradient` draws one into a window's
// texture pool and the in-memory store, `destroy` removes such an image, `unload` drops a
// pool texture by key, and `encode` turns a stored image into PNG bytes.
//
// Options are read on the calling board's script thread; every task runs on the process
// thread (whichever board asked), which owns the windows, their texture pools and the
// image store. A board other than the host works only on the windows it may act on
// through "Velmoradin/Window" (WindowAccess).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "compositor/Gradient.hpp"
#include "compositor/ImageOps.hpp"
#include "compositor/PngEncode.hpp"
#include "modules/Modules.hpp"
#include "modules/WindowAccess.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/VulkanWindowBackend.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Orvek::GradientSpec;
using Orvek::ImageOps;
using Velmoradin::BoardHost;
using Velmoradin::Compositor;

constexpr const char* InvalidWindow = "Invalid window";
constexpr const char* NoTexturePool = "Renderer has no texture pool";

// Sets a RangeError on the context, then leaves through the C++ exception that stands for it. The
// message passes through "%s", so a percent sign in it isn't taken for a format.
[[noreturn]] void throwRange(JSContext* ctx, const char* message) {
    JS_ThrowRangeError(ctx, "%s", message);
    throw qjs::exception(ctx);
}

// A key of the options; a value that is not an object has none.
qjs::Value key(const qjs::Value& object, const char* name) {
    return object.isObject() ? object.get(name) : qjs::Value(object.context(), JS_UNDEFINED);
}

// An empty string is falsy and gets the fallback too, so a "dst" of "" becomes "gradient".
std::string textOr(const qjs::Value& value, const char* fallback) {
    return value.truthy() ? value.toString() : std::string(fallback);
}

// Here 0 doubles as "not given", which lets readGradient fall back to "size" for that side.
std::int32_t intWhenTruthy(const qjs::Value& value) { return value.truthy() ? value.as<std::int32_t>() : 0; }
float floatOf(const qjs::Value& value) { return static_cast<float>(value.as<double>()); }

// The x and y of a point object when it is truthy, each `fallback` when unset.
void readXY(const qjs::Value& point, float& x, float& y, float fallback) {
    // Each coordinate falls back by itself: {x: 0.25} with fallback 0.5 gives (0.25, 0.5). An
    // explicit 0 is kept, since only null and undefined count as unset.
    x = fallback;
    y = fallback;
    if (!point.truthy()) return;
    if (const qjs::Value v = key(point, "x"); !v.isNullish()) x = floatOf(v);
    if (const qjs::Value v = key(point, "y"); !v.isNullish()) y = floatOf(v);
}

Orvek::ImageOps::GradientStop readStop(JSContext* ctx, const qjs::Value& stop) {
    if (!stop.isObject()) throwRange(ctx, "Gradient stop must be an object");
    const qjs::Value at = stop.get("at");
    const qjs::Value offsetValue = stop.get("offset");
    // The negative start value fails the range check below, so a stop with neither key and a stop
    // with a negative offset get the same error. "at" wins when both keys are present.
    float offset = -1.0f;
    if (!at.isNullish()) {
        offset = floatOf(at);
    } else if (!offsetValue.isNullish()) {
        offset = floatOf(offsetValue);
    }
    // NaN counts as missing: it has no place among sorted offsets.
    if (!(offset >= 0.0f)) throwRange(ctx, "Gradient stop missing 'at' (or 'offset')");
    qjs::Value colour = stop.get("colour");
    if (colour.isNullish()) colour = stop.get("color");
    if (!colour.isArray() || colour.get("length").as<std::int32_t>() < 4) {
        throwRange(ctx, "Gradient stop colour must be [r,g,b,a]");
    }
    // Offsets above 1 are pulled back to 1, so 1.5 is stored as 1. Channels are passed on without
    // clamping, and array elements after the fourth are ignored.
    return {std::min(offset, 1.0f), floatOf(colour.get(0u)), floatOf(colour.get(1u)), floatOf(colour.get(2u)),
            floatOf(colour.get(3u))};
}

// Everything one gradient task needs, already converted from script values, so that the process
// thread has no script object to touch.
struct GradientRequest {
    GradientSpec spec;
    std::string dst;
    bool mipmaps = true;
};

GradientRequest readGradient(JSContext* ctx, const qjs::Value& options) {
    GradientRequest request;
    GradientSpec& spec = request.spec;
    const std::string type = textOr(key(options, "type"), "");
    if (type != "linear" && type != "radial") throwRange(ctx, "Invalid gradient type (expected 'linear' or 'radial')");
    spec.radial = type == "radial";
    spec.width = intWhenTruthy(key(options, "width"));
    spec.height = intWhenTruthy(key(options, "height"));
    // "size" fills in only the sides that "width" and "height" left below 1: {width: 64, size: {x:
    // 10, y: 32}} gives 64 by 32.
    if (const qjs::Value size = key(options, "size"); size.truthy()) {
        if (spec.width < 1) {
            if (const qjs::Value x = key(size, "x"); x.truthy()) spec.width = x.as<std::int32_t>();
        }
        if (spec.height < 1) {
            if (const qjs::Value y = key(size, "y"); y.truthy()) spec.height = y.as<std::int32_t>();
        }
    }
    if (spec.width < 1 || spec.height < 1) throwRange(ctx, "Invalid gradient size");
    // The device's own limit on a side is known only on the process thread.
    if (std::string error = Orvek::gradientSizeError(spec.width, spec.height, UINT32_MAX); !error.empty()) {
        throwRange(ctx, error.c_str());
    }
    request.dst = textOr(key(options, "dst"), "gradient");
    const std::string spread = textOr(key(options, "spread"), "pad");
    // Left at true when absent or null; any other falsy value, such as false or 0, turns mipmaps
    // off.
    if (const qjs::Value mipmaps = key(options, "mipmaps"); !mipmaps.isNullish()) request.mipmaps = mipmaps.truthy();

    const qjs::Value stops = key(options, "stops");
    if (!stops.truthy()) throwRange(ctx, "Missing gradient stops");
    if (!stops.isArray()) throwRange(ctx, "Gradient stops must be an array");
    const std::int32_t length = stops.get("length").as<std::int32_t>();
    if (length == 0 || length == 1) throwRange(ctx, "Gradient requires at least two stops");
    // Stops are kept in the order the script gave them. The first bad one throws and abandons the
    // whole request.
    for (std::int32_t i = 0; i < length; ++i) spec.stops.push_back(readStop(ctx, stops.get(static_cast<std::uint32_t>(i))));

    // Only the block matching the type is read. Without a "linear" object the spec keeps its own
    // defaults; with one, a missing "from" means (0, 0) and a missing "to" means (1, 1).
    if (!spec.radial) {
        if (const qjs::Value linear = key(options, "linear"); linear.truthy()) {
            readXY(key(linear, "from"), spec.fromX, spec.fromY, 0.0f);
            readXY(key(linear, "to"), spec.toX, spec.toY, 1.0f);
        }
    } else if (const qjs::Value radial = key(options, "radial"); radial.truthy()) {
        qjs::Value centre = key(radial, "center");
        if (!centre.truthy()) centre = key(radial, "centre");
        readXY(centre, spec.centreX, spec.centreY, 0.5f);
        if (const qjs::Value r = key(radial, "radius"); !r.isNullish()) spec.radius = floatOf(r);
        // The spec has no field of its own for a focal point here: its coordinates replace the
        // centre's one by one. Centre (0.5, 0.5) with focal {x: 0.3} gives (0.3, 0.5).
        if (const qjs::Value focal = key(radial, "focal"); focal.truthy()) {
            if (const qjs::Value x = key(focal, "x"); !x.isNullish()) spec.centreX = floatOf(x);
            if (const qjs::Value y = key(focal, "y"); !y.isNullish()) spec.centreY = floatOf(y);
        }
        if (const qjs::Value inner = key(radial, "innerRadius"); !inner.isNullish()) spec.innerRadius = floatOf(inner);
    }
    // "mirror" is another name for "reflect". An unrecognised spread is not an error and becomes
    // Pad.
    spec.spread = spread == "repeat"                        ? Orvek::GradientSpread::Repeat
                  : spread == "reflect" || spread == "mirror" ? Orvek::GradientSpread::Reflect
                                                              : Orvek::GradientSpread::Pad;
    return request;
}

// A renderer reporting 0 has given no limit, so the compositor's largest window side stands in.
std::uint32_t largestImageSide(const Orvek::VulkanRenderer& renderer) {
    const std::uint32_t side = renderer.max_image_dimension();
    return side != 0 ? side : Velmoradin::Compositor::MaxWindowSide;
}

// The window's renderer and pool for one task, or the failure.
struct Target {
    // Both pointers are borrowed for the length of one task. The pool may be null when the work
    // was started with needsPool false.
    Orvek::VulkanRenderer* renderer = nullptr;
    vk::TexturePool* pool = nullptr;
};

// Copied into every queued task with raw pointers, so the compositor and the host must outlive
// those tasks.
struct Caller {
    Compositor* compositor;
    BoardHost* host;
    std::uint32_t board;

    // Runs `work` on the process thread with the window's renderer (and pool when
    // `needsPool`), or answers the failure.
    template <typename Work>
    AsyncResult onWindow(std::uint32_t window, bool needsPool, Work&& work) const {
        // The starting value is also the answer for a window that doesn't exist or has no
        // renderer, which lets that path simply return.
        AsyncResult result = AsyncResult::failure(InvalidWindow);
        // The lambda writes to locals by reference and the result is returned right after, so this
        // call has to finish the work before it comes back.
        host->runHereOnProcessThread([&] {
            Orvek::Window* target = compositor->getWindow(window);
            if (!target || !target->renderer) return;
            const WindowCaller caller{board, board == host->getHostBoardId()};
            // Access is checked when the task runs, not when the script made the call, and before
            // the pool is looked at or the work starts.
            if (std::string error = windowAccessError(caller, *compositor, *host, window); !error.empty()) {
                result = AsyncResult::failure(error);
                return;
            }
            vk::TexturePool* pool = target->renderer->getTexturePool();
            if (needsPool && !pool) {
                result = AsyncResult::failure(NoTexturePool);
                return;
            }
            result = work(Target{target->renderer.get(), pool});
        });
        return result;
    }
};

AsyncResult drawGradient(const Target& target, GradientRequest& request) {
    GradientSpec& spec = request.spec;
    // A gradient without area succeeds with an empty name; nothing is uploaded or stored.
    if (!Orvek::gradientHasArea(spec)) return AsyncResult::success(std::string());
    // readGradient passed UINT32_MAX as the limit on a side; this repeats the check with the
    // renderer's real one.
    if (std::string error = Orvek::gradientSizeError(spec.width, spec.height, largestImageSide(*target.renderer));
        !error.empty()) {
        return AsyncResult::failure(error);
    }
    // Widened before multiplying: 40000 by 40000 at 4 bytes a pixel is 6.4 billion, more than 32
    // bits can hold.
    const std::size_t bytes = static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(spec.height) * 4;
    // The pool and the store both get this normalised name. "destroy" normalises its argument the
    // same way, so one name finds both copies.
    const std::string name = Orvek::normalize_key(request.dst);
    // Refused before the upload, so a refusal leaves the pool as it was too.
    if (std::string error = Orvek::ImageOpsGlobal().putError(name, bytes); !error.empty()) {
        return AsyncResult::failure(error);
    }
    std::vector<std::uint8_t> pixels(bytes);
    // The pool premultiplies colour textures itself, so it gets straight colour; the
    // store keeps the premultiplied form. Opaque gradients are the same in both.
    const bool opaque = Orvek::gradientOpaque(spec);
    // The last argument asks for premultiplied colour. An opaque gradient is drawn that way at
    // once, and the same pixels then serve the pool and the store.
    Orvek::rasterizeGradient(spec, pixels.data(), opaque);
    target.pool->create_from_rgba(name, pixels.data(), spec.width, spec.height, request.mipmaps,
                                  vkr::TextureSemantic::Color);
    // Reuses the buffer, so it must come after the upload; drawn earlier, the pool would receive
    // colour that is already premultiplied. The buffer is moved into the store last, as nothing
    // may read it afterwards.
    if (!opaque) Orvek::rasterizeGradient(spec, pixels.data(), true);
    Orvek::ImageOpsGlobal().put(name, std::move(pixels), spec.width, spec.height);
    return AsyncResult::success(name);
}

// Converts a successful "encode" result. The result must hold a byte vector, otherwise std::get
// throws.
qjs::Value uint8_array_value(Orvek::Scripting& scripting, const AsyncResult& result) {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(result.value);
    JSContext* ctx = scripting.getJSContext();
    // The bytes are copied into script memory, so the array doesn't depend on the lifetime of the
    // result.
    qjs::Value buffer(ctx, JS_NewArrayBufferCopy(ctx, bytes.data(), bytes.size()));
    if (buffer.isException()) throw qjs::exception(ctx);
    const qjs::Value constructor = scripting.getContext().global().get("Uint8Array");
    // The argument is only lent to the constructor call; the wrapper keeps its own reference and
    // releases it on return. The new array keeps the buffer alive by itself.
    JSValue argv[1] = {buffer.raw()};
    qjs::Value array(ctx, JS_CallConstructor(ctx, constructor.raw(), 1, argv));
    if (array.isException()) throw qjs::exception(ctx);
    return array;
}

}  // namespace

void Image(Orvek::Scripting& scripting, Compositor& compositor, BoardHost& host, std::uint32_t boardId) {
    qjs::Module& module = scripting.getContext().addModule("Velmoradin/Image");
    Orvek::Scripting* s = &scripting;
    const Caller caller{&compositor, &host, boardId};

    module.function("gradient", [s, caller](std::uint32_t window, qjs::Value options) {
        // Options are read before queueing, so a bad one throws out of the script's own call. The
        // request is shared because the task refers to it instead of copying the stops.
        auto request = std::make_shared<GradientRequest>(readGradient(s->getJSContext(), options));
        return s->enqueueAsyncProcessTask([caller, window, request] {
            return caller.onWindow(window, true, [&](const Target& target) { return drawGradient(target, *request); });
        });
    });
    module.function("destroy", [s, caller](std::uint32_t window, qjs::Value nameValue) {
        // Converted to a string at the call, so the task carries no script value to the process
        // thread.
        return s->enqueueAsyncProcessTask([caller, window, text = nameValue.toString()] {
            return caller.onWindow(window, true, [&](const Target& target) {
                // A rooted path that isn't a RAM key names no image made here, so it answers false
                // before normalising could turn it into some other name.
                if (!text.empty() && text[0] == '/' && !Orvek::isRamKey(text)) return AsyncResult::success(false);
                const std::string name = Orvek::normalize_key(text);
                Orvek::ImageOps& store = Orvek::ImageOpsGlobal();
                const bool stored = store.contains(name);
                // Both removals are tried whatever the other finds, and their outcomes combined
                // afterwards; putting the calls into one || expression would skip the second. True
                // means that at least one copy existed.
                const bool unloaded = target.pool->unload(name);
                if (stored) store.erase(name);
                return AsyncResult::success(stored || unloaded);
            });
        });
    });
    module.function("unload", [s, caller](std::uint32_t window, qjs::Value keyValue) {
        return s->enqueueAsyncProcessTask([caller, window, text = keyValue.toString()] {
            return caller.onWindow(window, true, [&](const Target& target) {
                // The reverse of the test in "destroy": RAM keys are turned away, so this can't
                // drop the pool texture of an image whose pixels are still in the store.
                if (text.empty() || Orvek::isRamKey(text)) return AsyncResult::success(false);
                return AsyncResult::success(target.pool->unload(text));
            });
        });
    });
    module.function("encode", [s, caller](std::uint32_t window, qjs::Value options) {
        const std::string source = textOr(key(options, "src"), "");
        const std::string format = textOr(key(options, "format"), "png");
        // Both option checks throw during the call, before a task exists, while a missing image or
        // a failed encoding is reported through the task's result.
        if (source.empty()) throwRange(s->getJSContext(), "Missing source image key");
        if (format != "png") throwRange(s->getJSContext(), "Unsupported image format");
        return s->enqueueAsyncProcessTask(
            [caller, window, source] {
                // The image comes from the global store, so no pool is required. The window still
                // matters, because it must exist and the calling board must have access to it.
                return caller.onWindow(window, false, [&](const Target&) {
                    const ImageOps::Image* image = Orvek::ImageOpsGlobal().find(source);
                    if (!image) return AsyncResult::failure("Source image is unavailable in RAM");
                    std::vector<std::uint8_t> png;
                    // The pixels are read in place from the store's own image, with no copy made;
                    // only the finished PNG bytes are moved into the result.
                    if (!Orvek::encodePng(image->pixels.data(), image->width, image->height, png)) {
                        return AsyncResult::failure("PNG encoding failed");
                    }
                    return AsyncResult::success(std::move(png));
                });
            },
            uint8_array_value);
    });
}

}  // namespace Module
