#pragma once
// Our typed binding over QuickJS: value handles, conversions by type traits, native
// functions and native modules built from C++ callables.
//
// Conventions every script module relies on:
//  - A native function called with fewer arguments than it declares throws the TypeError
//    "Expected at least N arguments but received M" before any conversion; extra
//    arguments are ignored. A trailing `qjs::rest<T>` parameter collects the remaining
//    arguments; it is counted in N but may be left empty.
//  - A `qjs::exception` (a script exception already pending in the context) passes
//    through unchanged; any other std::exception becomes an InternalError with its
//    what(); anything else the InternalError "Unknown error".
//  - A native function returning void returns null to the script.
//  - A list converted from a script value holds at most MaxScriptArrayLength elements; a
//    longer "length" throws a RangeError that names the limit, before any element is read.
//
// Threads: a Runtime, its Context and every Value of it belong to one thread (the
// board's script thread). Values must all be released before the runtime is freed.
#include <quickjs.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scripting/PropertyKeys.hpp"

namespace qjs {

class Context;

namespace detail {
inline JSValue checked(JSContext* ctx, JSValue v);
}  // namespace detail

// A script exception is pending in `ctx`; whoever catches this decides what to do with it.
class exception : public std::exception {
public:
    explicit exception(JSContext* ctx) : ctx(ctx) {}
    const char* what() const noexcept override { return "JavaScript exception"; }
    JSContext* context() const { return ctx; }

private:
    JSContext* ctx;
};

// Ref-counted handle of one script value together with its context.
class Value {
public:
    Value() = default;
    Value(JSContext* ctx, JSValue owned) : ctx(ctx), v(owned) {}
    static Value borrow(JSContext* ctx, JSValueConst value) { return Value(ctx, JS_DupValue(ctx, value)); }
    Value(const Value& other) : ctx(other.ctx), v(other.ctx ? JS_DupValue(other.ctx, other.v) : other.v) {}
    Value(Value&& other) noexcept : ctx(other.ctx), v(other.v) {
        other.ctx = nullptr;
        other.v = JS_UNDEFINED;
    }
    Value& operator=(Value other) noexcept {
        std::swap(ctx, other.ctx);
        std::swap(v, other.v);
        return *this;
    }
    ~Value() {
        if (ctx) JS_FreeValue(ctx, v);
    }

    JSContext* context() const { return ctx; }
    JSValueConst raw() const { return v; }
    // Hands the reference to the caller.
    JSValue release() {
        JSValue out = v;
        ctx = nullptr;
        v = JS_UNDEFINED;
        return out;
    }

    bool isUndefined() const { return JS_IsUndefined(v); }
    bool isNull() const { return JS_IsNull(v); }
    bool isNullish() const { return isUndefined() || isNull(); }
    bool isObject() const { return JS_IsObject(v); }
    bool isString() const { return JS_IsString(v); }
    bool isNumber() const { return JS_IsNumber(v); }
    bool isBool() const { return JS_IsBool(v); }
    bool isException() const { return JS_IsException(v); }
    bool isFunction() const { return ctx && JS_IsFunction(ctx, v); }
    bool isArray() const { return ctx && JS_IsArray(ctx, v) == 1; }
    bool isError() const { return ctx && JS_IsError(ctx, v); }
    bool isBigInt() const { return ctx && JS_IsBigInt(ctx, v); }
    // Same object (or strictly equal primitive).
    bool sameAs(const Value& other) const { return ctx && JS_StrictEq(ctx, v, other.v); }
    // The script's truthiness.
    bool truthy() const;

    template <typename T>
    T as() const;

    Value get(const char* name) const;
    Value get(std::uint32_t index) const;
    bool has(const char* name) const;
    // The same by an atom the caller keeps alive (a KeyAtoms entry).
    Value get(Atom key) const { return Value(ctx, detail::checked(ctx, JS_GetProperty(ctx, v, key.id))); }
    bool has(Atom key) const;
    template <typename T>
    void set(const char* name, T&& value) const;
    template <typename T>
    void set(std::uint32_t index, T&& value) const;

    // Calls the value as a function with `this` undefined; throws qjs::exception.
    template <typename... Args>
    Value call(Args&&... args) const;
    Value callWith(const std::vector<Value>& args, JSValueConst thisValue = JS_UNDEFINED) const;

    // The script's String(value); throws qjs::exception when the conversion throws.
    std::string toString() const;

private:
    JSContext* ctx = nullptr;
    JSValue v = JS_UNDEFINED;
};

// Trailing rest parameter of a native function.
template <typename T>
struct rest {
    std::vector<T> values;
};

// Conversions between C++ and script values. unwrap throws qjs::exception when the
// script conversion throws; wrap returns an owned JSValue (JS_EXCEPTION on failure).
template <typename T, typename Enable = void>
struct js_traits;

namespace detail {
[[noreturn]] inline void throwPending(JSContext* ctx) { throw exception(ctx); }
inline JSValue checked(JSContext* ctx, JSValue v) {
    if (JS_IsException(v)) throwPending(ctx);
    return v;
}
}  // namespace detail

template <>
struct js_traits<Value> {
    static Value unwrap(JSContext* ctx, JSValueConst v) { return Value::borrow(ctx, v); }
    static JSValue wrap(JSContext* ctx, const Value& v) { return JS_DupValue(ctx, v.raw()); }
};

template <>
struct js_traits<bool> {
    static bool unwrap(JSContext* ctx, JSValueConst v) {
        const int r = JS_ToBool(ctx, v);
        if (r < 0) detail::throwPending(ctx);
        return r != 0;
    }
    static JSValue wrap(JSContext* ctx, bool b) { return JS_NewBool(ctx, b); }
};

template <>
struct js_traits<std::int32_t> {
    static std::int32_t unwrap(JSContext* ctx, JSValueConst v) {
        std::int32_t out = 0;
        if (JS_ToInt32(ctx, &out, v) < 0) detail::throwPending(ctx);
        return out;
    }
    static JSValue wrap(JSContext* ctx, std::int32_t i) { return JS_NewInt32(ctx, i); }
};

// Ids and counts: the engine's 32-bit integer conversion, taken as unsigned.
template <>
struct js_traits<std::uint32_t> {
    static std::uint32_t unwrap(JSContext* ctx, JSValueConst v) {
        return static_cast<std::uint32_t>(js_traits<std::int32_t>::unwrap(ctx, v));
    }
    static JSValue wrap(JSContext* ctx, std::uint32_t i) { return JS_NewUint32(ctx, i); }
};

template <>
struct js_traits<std::int64_t> {
    static std::int64_t unwrap(JSContext* ctx, JSValueConst v) {
        std::int64_t out = 0;
        if (JS_ToInt64Ext(ctx, &out, v) < 0) detail::throwPending(ctx);
        return out;
    }
    static JSValue wrap(JSContext* ctx, std::int64_t i) { return JS_NewInt64(ctx, i); }
};

template <>
struct js_traits<std::uint64_t> {
    static std::uint64_t unwrap(JSContext* ctx, JSValueConst v) {
        return static_cast<std::uint64_t>(js_traits<std::int64_t>::unwrap(ctx, v));
    }
    static JSValue wrap(JSContext* ctx, std::uint64_t i) {
        return i <= 0x7fffffffu ? JS_NewInt32(ctx, static_cast<std::int32_t>(i))
                                : JS_NewFloat64(ctx, static_cast<double>(i));
    }
};

template <>
struct js_traits<double> {
    static double unwrap(JSContext* ctx, JSValueConst v) {
        double out = 0;
        if (JS_ToFloat64(ctx, &out, v) < 0) detail::throwPending(ctx);
        return out;
    }
    static JSValue wrap(JSContext* ctx, double d) { return JS_NewFloat64(ctx, d); }
};

template <>
struct js_traits<float> {
    static float unwrap(JSContext* ctx, JSValueConst v) { return static_cast<float>(js_traits<double>::unwrap(ctx, v)); }
    static JSValue wrap(JSContext* ctx, float f) { return JS_NewFloat64(ctx, f); }
};

template <>
struct js_traits<std::string> {
    static std::string unwrap(JSContext* ctx, JSValueConst v) {
        std::size_t length = 0;
        const char* text = JS_ToCStringLen(ctx, &length, v);
        if (!text) detail::throwPending(ctx);
        std::string out(text, length);
        JS_FreeCString(ctx, text);
        return out;
    }
    static JSValue wrap(JSContext* ctx, std::string_view s) { return JS_NewStringLen(ctx, s.data(), s.size()); }
};

template <>
struct js_traits<std::string_view> {
    static JSValue wrap(JSContext* ctx, std::string_view s) { return JS_NewStringLen(ctx, s.data(), s.size()); }
};

template <>
struct js_traits<const char*> {
    static JSValue wrap(JSContext* ctx, const char* s) { return JS_NewString(ctx, s ? s : ""); }
};

template <std::size_t N>
struct js_traits<char[N]> {
    static JSValue wrap(JSContext* ctx, const char* s) { return JS_NewString(ctx, s); }
};

template <typename T>
struct js_traits<std::optional<T>> {
    // undefined and null are "nothing".
    static std::optional<T> unwrap(JSContext* ctx, JSValueConst v) {
        if (JS_IsUndefined(v) || JS_IsNull(v)) return std::nullopt;
        return js_traits<T>::unwrap(ctx, v);
    }
    static JSValue wrap(JSContext* ctx, const std::optional<T>& o) {
        return o ? js_traits<T>::wrap(ctx, *o) : JS_UNDEFINED;
    }
};

// A list read from a script is walked element by element on the script thread, so its
// claimed "length" is bounded first: a sparse array or an array-like object can claim
// billions of elements without holding any.
inline constexpr std::uint32_t MaxScriptArrayLength = 1u << 20;

namespace detail {
JSValue throwArrayTooLong(JSContext* ctx, double length);
}  // namespace detail

template <typename T>
struct js_traits<std::vector<T>> {
    static std::vector<T> unwrap(JSContext* ctx, JSValueConst v) {
        JSValue lengthValue = detail::checked(ctx, JS_GetPropertyStr(ctx, v, "length"));
        double claimed = 0;
        const int r = JS_ToFloat64(ctx, &claimed, lengthValue);
        JS_FreeValue(ctx, lengthValue);
        if (r < 0) detail::throwPending(ctx);
        if (claimed > MaxScriptArrayLength) {
            detail::throwArrayTooLong(ctx, claimed);
            detail::throwPending(ctx);
        }
        // NaN, negative and fractional lengths count as the whole elements they hold.
        const std::uint32_t length = claimed >= 1 ? static_cast<std::uint32_t>(claimed) : 0;
        std::vector<T> out;
        out.reserve(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            Value element(ctx, detail::checked(ctx, JS_GetPropertyUint32(ctx, v, i)));
            out.push_back(js_traits<T>::unwrap(ctx, element.raw()));
        }
        return out;
    }
    static JSValue wrap(JSContext* ctx, const std::vector<T>& items) {
        JSValue array = JS_NewArray(ctx);
        if (JS_IsException(array)) return array;
        for (std::uint32_t i = 0; i < items.size(); ++i) {
            JSValue element = js_traits<T>::wrap(ctx, items[i]);
            if (JS_IsException(element) || JS_SetPropertyUint32(ctx, array, i, element) < 0) {
                JS_FreeValue(ctx, array);
                return JS_EXCEPTION;
            }
        }
        return array;
    }
};

// Script functions handed to native code as callables: the call throws qjs::exception
// when the script throws, and converts the result to R.
template <typename R, typename... Args>
struct js_traits<std::function<R(Args...)>> {
    static std::function<R(Args...)> unwrap(JSContext* ctx, JSValueConst v) {
        if (!JS_IsFunction(ctx, v)) {
            JS_ThrowTypeError(ctx, "not a function");
            detail::throwPending(ctx);
        }
        return [fn = Value::borrow(ctx, v)](Args... args) -> R {
            Value result = fn.call(std::forward<Args>(args)...);
            if constexpr (!std::is_void_v<R>) return result.template as<R>();
        };
    }
};

template <typename T>
JSValue wrapValue(JSContext* ctx, T&& value) {
    using Plain = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<Plain, Value>) {
        return JS_DupValue(ctx, value.raw());
    } else if constexpr (std::is_array_v<std::remove_reference_t<T>>) {
        return JS_NewString(ctx, value);
    } else if constexpr (std::is_same_v<Plain, char*>) {
        return js_traits<const char*>::wrap(ctx, value);
    } else {
        return js_traits<Plain>::wrap(ctx, std::forward<T>(value));
    }
}

template <typename T>
T Value::as() const {
    return js_traits<std::remove_cvref_t<T>>::unwrap(ctx, v);
}

template <typename T>
void Value::set(const char* name, T&& value) const {
    JSValue wrapped = detail::checked(ctx, wrapValue(ctx, std::forward<T>(value)));
    if (JS_SetPropertyStr(ctx, v, name, wrapped) < 0) detail::throwPending(ctx);
}

template <typename T>
void Value::set(std::uint32_t index, T&& value) const {
    JSValue wrapped = detail::checked(ctx, wrapValue(ctx, std::forward<T>(value)));
    if (JS_SetPropertyUint32(ctx, v, index, wrapped) < 0) detail::throwPending(ctx);
}

template <typename... Args>
Value Value::call(Args&&... args) const {
    std::vector<Value> list;
    list.reserve(sizeof...(Args));
    (list.emplace_back(ctx, detail::checked(ctx, wrapValue(ctx, std::forward<Args>(args)))), ...);
    return callWith(list);
}

// ---- Native functions -----------------------------------------------------------

namespace detail {

template <typename T>
struct is_rest : std::false_type {};
template <typename T>
struct is_rest<rest<T>> : std::true_type {};

template <typename Tuple>
struct last_is_rest : std::false_type {};
template <typename... A>
    requires(sizeof...(A) > 0)
struct last_is_rest<std::tuple<A...>> : is_rest<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>> {};

template <typename F>
struct signature : signature<decltype(&F::operator())> {};
template <typename R, typename... A>
struct signature<R (*)(A...)> {
    using result = R;
    using args = std::tuple<std::remove_cvref_t<A>...>;
};
template <typename R, typename... A>
struct signature<R(A...)> : signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct signature<R (C::*)(A...)> : signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct signature<R (C::*)(A...) const> : signature<R (*)(A...)> {};
template <typename R, typename... A>
struct signature<std::function<R(A...)>> : signature<R (*)(A...)> {};

template <typename T>
T unwrapArgument(JSContext* ctx, int index, int argc, JSValueConst* argv) {
    if constexpr (is_rest<T>::value) {
        T out;
        using Element = std::remove_cvref_t<decltype(out.values[0])>;
        for (int i = index; i < argc; ++i) out.values.push_back(js_traits<Element>::unwrap(ctx, argv[i]));
        return out;
    } else {
        return js_traits<T>::unwrap(ctx, index < argc ? argv[index] : JS_UNDEFINED);
    }
}

// Raw native call: argument checks and conversions are up to the callee.
using RawFunction = std::function<JSValue(JSContext*, JSValueConst thisValue, int argc, JSValueConst* argv)>;

JSValue throwArgumentCount(JSContext* ctx, std::size_t expected, int received);

template <typename F>
RawFunction makeRaw(F&& callable) {
    using Sig = signature<std::remove_cvref_t<F>>;
    using Args = typename Sig::args;
    using R = typename Sig::result;
    constexpr std::size_t declared = std::tuple_size_v<Args>;
    constexpr bool hasRest = last_is_rest<Args>::value;
    constexpr std::size_t required = hasRest ? declared - 1 : declared;
    return [fn = std::forward<F>(callable)](JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) mutable -> JSValue {
        if (static_cast<std::size_t>(argc) < required) return throwArgumentCount(ctx, declared, argc);
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> JSValue {
            // Braced init keeps the conversions in argument order.
            Args args{unwrapArgument<std::tuple_element_t<I, Args>>(ctx, static_cast<int>(I), argc, argv)...};
            if constexpr (std::is_void_v<R>) {
                std::apply(fn, std::move(args));
                return JS_NULL;
            } else {
                return wrapValue(ctx, std::apply(fn, std::move(args)));
            }
        }(std::make_index_sequence<declared>{});
    };
}

}  // namespace detail

// A native module under construction; its exports are set when a script imports it.
class Module {
public:
    Module(Context& context, JSModuleDef* def, std::string name) : context(context), def(def), name(std::move(name)) {}
    template <typename F>
    Module& function(const char* exportName, F&& callable);
    Module& add(const char* exportName, Value value);
    JSModuleDef* definition() const { return def; }
    const std::string& moduleName() const { return name; }

private:
    friend class Context;
    Context& context;
    JSModuleDef* def;
    std::string name;
    std::vector<std::pair<std::string, Value>> exports;
};

// Tracks rejections without handlers so they can be reported once the jobs have run.
// A rejection stops counting once a handler is attached to its promise, or once its
// reason (an object, string or other counted value) reaches a handler through another
// promise or is taken by the host: the engine rejects promises of its own that nobody
// can handle (a module body's, beside the import or evaluation promise the script sees)
// with the very error it passes on.
class RejectionTracker {
public:
    void track(JSContext* ctx, JSValueConst promise, JSValueConst reason, bool handled);
    // Hands out, once, the reasons of rejections still unhandled, in rejection order.
    std::vector<Value> takeUnhandled();
    // The host reports this reason itself: drop every rejection that carries it.
    void forgetReason(JSValueConst reason);
    void clear();

private:
    struct Entry {
        Value promise;  // empty once dropped
        Value reason;
    };
    void drop(std::size_t index);

    std::vector<Entry> entries;
    std::unordered_map<void*, std::size_t> byPromise;
    std::unordered_multimap<void*, std::size_t> byReason;  // counted reasons only
};

class RuntimeHeap;

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    JSRuntime* rt = nullptr;

private:
    std::unique_ptr<RuntimeHeap> heap;  // the engine's memory: made before it, freed after it
};

class Context {
public:
    explicit Context(Runtime& runtime);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    static Context& get(JSContext* ctx);

    // Evaluates source; throws qjs::exception. A module's result is its evaluation promise.
    Value eval(std::string_view source, const char* filename, int flags = JS_EVAL_TYPE_GLOBAL);
    Value global() const;
    Value newObject() const;
    Value newArray() const;
    Value undefined() const { return Value(ctx, JS_UNDEFINED); }
    Value null() const { return Value(ctx, JS_NULL); }
    template <typename T>
    Value newValue(T&& value) const {
        return Value(ctx, detail::checked(ctx, wrapValue(ctx, std::forward<T>(value))));
    }
    template <typename F>
    Value newFunction(const char* name, F&& callable) {
        using Sig = detail::signature<std::remove_cvref_t<F>>;
        return newRawFunction(name, static_cast<int>(std::tuple_size_v<typename Sig::args>),
                              detail::makeRaw(std::forward<F>(callable)));
    }
    Value newRawFunction(const char* name, int length, detail::RawFunction function);

    // Registers a native module; its exports are fixed when the module is first imported.
    Module& addModule(const char* name);
    // Each registered module's name with its export names, in registration order.
    std::vector<std::pair<std::string, std::vector<std::string>>> moduleExports() const;
    // Takes the pending exception (clearing it).
    Value takeException() const;
    // A pending promise of the context's own Promise constructor, made without resolving
    // functions: only settlePromise settles it. Throws qjs::exception.
    Value pendingPromise();
    // Resolves (`reject` false, a thenable being followed) or rejects a promise of
    // pendingPromise, as its resolving functions would; false when it is not such a promise
    // or was settled before.
    bool settlePromise(JSValueConst promise, JSValueConst value, bool reject);
    // A promise resolved with `value` at once, as `new Promise((resolve) => resolve(value))`.
    Value fulfilledPromise(JSValueConst value);

    // Resolves module names that are not native modules (installed by the module loader).
    std::function<JSModuleDef*(JSContext*, const char* name)> moduleLoader;
    // Rejections that found no handler, reported once the job queue is idle.
    RejectionTracker rejections;

    JSContext* ctx = nullptr;

private:
    friend class Module;
    friend class Runtime;
    static int initModule(JSContext* ctx, JSModuleDef* def);
    std::vector<std::unique_ptr<Module>> modules;
};

template <typename F>
Module& Module::function(const char* exportName, F&& callable) {
    return add(exportName, context.newFunction(exportName, std::forward<F>(callable)));
}

}  // namespace qjs
