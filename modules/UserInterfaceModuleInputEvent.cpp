// The one object shape every element and window input handler receives, and the owned
// event made from the record the exported interface hands to `uiInputBridge`.
#include <quickjs.h>

#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "scripting/Binding.hpp"

namespace Module::UserInterfaceInternal {
namespace {

// A null pointer counts as empty text. For `phase` and `reason` this decides the script shape,
// because `makeInputEventValue` leaves those two out when empty, while `source` or `button` still
// appear as "".
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

Point point(const OrvekInputPoint& value) {
    Point out(value.x, value.y);
    out.validate();
    return out;
}

// Properties are defined in order on a fresh object; each helper throws the engine's
// pending exception when it fails (memory exhausted).
void define(JSContext* ctx, JSValueConst object, const char* key, JSValue value) {
    // A value that failed to be created arrives here as the exception marker, so callers can nest
    // the creating call and need no check of their own. The define call consumes `value` even when
    // it fails, so nothing is freed before the throw.
    if (JS_IsException(value) || JS_DefinePropertyValueStr(ctx, object, key, value, JS_PROP_C_W_E) < 0) {
        throw qjs::exception(ctx);
    }
}

// {a: first, b: second}.
JSValue numberPair(JSContext* ctx, const char* a, double first, const char* b, double second) {
    // Failure is returned, not thrown: the engine's exception stays pending and `define`, which
    // receives the result, turns it into the C++ one.
    JSValue object = JS_NewObject(ctx);
    if (JS_IsException(object)) return object;
    if (JS_DefinePropertyValueStr(ctx, object, a, JS_NewFloat64(ctx, first), JS_PROP_C_W_E) < 0 ||
        JS_DefinePropertyValueStr(ctx, object, b, JS_NewFloat64(ctx, second), JS_PROP_C_W_E) < 0) {
        // No owner has taken the half-built object yet, so it must be freed here or it would leak.
        JS_FreeValue(ctx, object);
        return JS_EXCEPTION;
    }
    return object;
}

JSValue pointValue(JSContext* ctx, const Point& value) { return numberPair(ctx, "x", value.x, "y", value.y); }

JSValue stringValue(JSContext* ctx, const std::string& value) { return JS_NewStringLen(ctx, value.data(), value.size()); }

// "Press" -> "press", "DoubleActivate" -> "doubleActivate".
std::string kindName(Orvek::InputKind kind) {
    // An index beyond the name table gives an empty name instead of reading past its end.
    const std::size_t index = Orvek::kindIndex(kind);
    std::string name = index < Orvek::inputNames.size() ? Orvek::inputNames[index] : "";
    // Shifts the first letter only: 'P' is 80, and 80 - 65 + 97 = 112 is 'p'. This holds for names
    // that start with an ASCII capital.
    if (!name.empty()) name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

}  // namespace

// Texts and pointer ids are copied because `deliverInputEvent` queues the event for a later task
// on the script thread; the record and its pointers are needed only during this call.
Orvek::InputEvent inputEventFromRecord(const OrvekInputEvent& record) {
    Orvek::InputEvent event;
    // The number is cast without a range check here; `kindName` does the bounds check when the
    // name is looked up.
    event.kind = static_cast<Orvek::InputKind>(record.kind);
    event.phase = text(record.phase);
    event.interactionId = text(record.interactionId);
    event.source = text(record.source);
    event.button = text(record.button);
    event.reason = text(record.reason);
    event.unit = text(record.unit);
    event.scrollSource = text(record.scrollSource);
    // A null array gives no ids whatever the count says. A null entry inside the array becomes an
    // empty string, so later ids keep their positions.
    if (record.pointerIds) {
        event.pointerIds.reserve(record.pointerIdCount);
        for (std::size_t i = 0; i < record.pointerIdCount; ++i) event.pointerIds.push_back(text(record.pointerIds[i]));
    }
    event.windowId = record.windowId;
    event.targetId = record.targetId;
    event.ownerId = record.ownerId;
    event.modifiers = record.modifiers;
    event.inside = record.inside != 0;
    event.timestamp = record.timestamp;
    event.position = point(record.position);
    event.canvas = point(record.canvas);
    event.local = point(record.local);
    event.start = point(record.start);
    event.delta = point(record.delta);
    event.displacement = point(record.displacement);
    event.scroll = point(record.scroll);
    event.translation = point(record.translation);
    event.scale = record.scale;
    event.rotation = record.rotation;
    event.nativeScroll = record.nativeScroll != 0;
    event.coasting = record.coasting != 0;
    event.scrollOffset = point(record.scrollOffset);
    event.scrollLimit = point(record.scrollLimit);
    event.velocity = point(record.velocity);
    // Without its flag the optional stays empty, and the script object then has no such property,
    // which a handler can tell apart from a point at 0, 0.
    if (record.hasWorld) event.world = point(record.world);
    if (record.hasStartWorld) event.startWorld = point(record.startWorld);
    // One bit for each optional value: a mask of 5 (binary 101) takes pressure and contact
    // orientation and leaves the contact size empty.
    if (record.optionalMask & 1u) event.pressure = record.pressure;
    if (record.optionalMask & 2u) event.contactSize = point(record.contactSize);
    if (record.optionalMask & 4u) event.contactOrientation = record.contactOrientation;
    return event;
}

qjs::Value makeInputEventValue(qjs::Context& context, const Orvek::InputEvent& event) {
    JSContext* ctx = context.ctx;
    // The wrapper owns the object, so a throw from any `define` below frees it with the properties
    // added so far.
    qjs::Value object(ctx, JS_NewObject(ctx));
    if (object.isException()) throw qjs::exception(ctx);
    const JSValueConst o = object.raw();

    define(ctx, o, "kind", stringValue(ctx, kindName(event.kind)));
    if (!event.phase.empty()) define(ctx, o, "phase", stringValue(ctx, event.phase));
    define(ctx, o, "interactionId", stringValue(ctx, event.interactionId));
    define(ctx, o, "windowId", JS_NewUint32(ctx, event.windowId));
    define(ctx, o, "targetId", JS_NewInt32(ctx, event.targetId));
    define(ctx, o, "ownerId", JS_NewInt32(ctx, event.ownerId));
    define(ctx, o, "source", stringValue(ctx, event.source));
    define(ctx, o, "button", stringValue(ctx, event.button));
    define(ctx, o, "inside", JS_NewBool(ctx, event.inside));
    define(ctx, o, "timestamp", JS_NewFloat64(ctx, event.timestamp));
    {
        // A raw value without a wrapper: each failure before the hand-over to `define` has to free
        // the array by hand.
        JSValue ids = JS_NewArray(ctx);
        if (JS_IsException(ids)) throw qjs::exception(ctx);
        for (std::uint32_t i = 0; i < event.pointerIds.size(); ++i) {
            if (JS_DefinePropertyValueUint32(ctx, ids, i, stringValue(ctx, event.pointerIds[i]), JS_PROP_C_W_E) < 0) {
                JS_FreeValue(ctx, ids);
                throw qjs::exception(ctx);
            }
        }
        // Ownership passes to `define` here, so the array must not be freed or used afterwards.
        define(ctx, o, "pointerIds", ids);
    }
    define(ctx, o, "position", pointValue(ctx, event.position));
    define(ctx, o, "canvas", pointValue(ctx, event.canvas));
    define(ctx, o, "local", pointValue(ctx, event.local));
    define(ctx, o, "start", pointValue(ctx, event.start));
    define(ctx, o, "delta", pointValue(ctx, event.delta));
    define(ctx, o, "displacement", pointValue(ctx, event.displacement));
    {
        JSValue modifiers = JS_NewObject(ctx);
        if (JS_IsException(modifiers)) throw qjs::exception(ctx);
        static constexpr const char* names[] = {"shift", "control", "alt", "meta"};
        // The order of `names` is the bit order. With modifiers at 5, bits 0 and 2 are set: shift
        // and alt are true, control and meta false. All four are defined for every event.
        for (std::uint32_t bit = 0; bit < 4; ++bit) {
            if (JS_DefinePropertyValueStr(ctx, modifiers, names[bit], JS_NewBool(ctx, (event.modifiers >> bit) & 1u),
                                          JS_PROP_C_W_E) < 0) {
                JS_FreeValue(ctx, modifiers);
                throw qjs::exception(ctx);
            }
        }
        define(ctx, o, "modifiers", modifiers);
    }
    if (event.pressure) define(ctx, o, "pressure", JS_NewFloat64(ctx, *event.pressure));
    if (event.contactSize) {
        // The contact size travels as a point: x is the major extent, y the minor.
        define(ctx, o, "contactSize", numberPair(ctx, "major", event.contactSize->x, "minor", event.contactSize->y));
    }
    if (event.contactOrientation) define(ctx, o, "contactOrientation", JS_NewFloat64(ctx, *event.contactOrientation));
    if (!event.reason.empty()) define(ctx, o, "reason", stringValue(ctx, event.reason));
    // These five properties exist only for native scrolling; otherwise they are absent, not false
    // or zero.
    if (event.nativeScroll) {
        define(ctx, o, "nativeScroll", JS_TRUE);
        define(ctx, o, "coasting", JS_NewBool(ctx, event.coasting));
        define(ctx, o, "scrollOffset", pointValue(ctx, event.scrollOffset));
        define(ctx, o, "scrollLimit", pointValue(ctx, event.scrollLimit));
        define(ctx, o, "velocity", pointValue(ctx, event.velocity));
    }
    // Kind-specific values are added only for their own kind, so a handler should check `kind`
    // before reading them.
    if (event.kind == Orvek::InputKind::Scroll) {
        define(ctx, o, "scroll", pointValue(ctx, event.scroll));
        define(ctx, o, "unit", stringValue(ctx, event.unit));
        define(ctx, o, "scrollSource", stringValue(ctx, event.scrollSource));
    }
    if (event.kind == Orvek::InputKind::Transform) {
        define(ctx, o, "translation", pointValue(ctx, event.translation));
        define(ctx, o, "scale", JS_NewFloat64(ctx, event.scale));
        define(ctx, o, "rotation", JS_NewFloat64(ctx, event.rotation));
    }
    if (event.world) define(ctx, o, "world", pointValue(ctx, *event.world));
    if (event.startWorld) define(ctx, o, "startWorld", pointValue(ctx, *event.startWorld));
    return object;
}

}  // namespace Module::UserInterfaceInternal
