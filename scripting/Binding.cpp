/*
 * Connects the QuickJS engine to C++ code in both directions. A script call enters through
 * callNativeFunction, runs the stored C++ callable, and has its C++ exceptions turned into script
 * exceptions there. Going the other way, an engine failure becomes a thrown qjs::exception through
 * detail::checked. A Context stores its own address in the engine context, which is how the plain
 * callbacks for module loading, module setup and rejections reach its state. A Runtime has to
 * exist before its Context and outlive it, and two thread-local records tie error messages to the
 * function being called and to the one made last.
 */
#include "scripting/Binding.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include <quickjs-settle.h>

#include "scripting/PropertyKeys.hpp"
#include "scripting/RuntimeHeap.hpp"

namespace qjs {
namespace {

// Objects of this class carry one native callable; the engine frees it with the object.
JSClassID nativeFunctionClassId = 0;

// What a native function object carries: the call, and how errors name it (its name, or
// `export of "Module"` once it is a module's export).
struct NativeFunction {
    detail::RawFunction call;
    std::string label;
    bool exported = false;  // an alias keeps the label of the first export
};

// The function being called on this thread, for errors that name it (innermost call).
thread_local const NativeFunction* calling = nullptr;
// The function object made last on this thread and what it carries, until it is freed.
thread_local std::pair<void*, NativeFunction*> newestFunction{nullptr, nullptr};

// Runs when the engine frees the holder object. The newest-function record is cleared first: a
// later object could get the same address, and labelNewestFunction would then write to a deleted
// NativeFunction.
void finalizeNativeFunction(JSRuntime*, JSValue value) {
    auto* native = static_cast<NativeFunction*>(JS_GetOpaque(value, nativeFunctionClassId));
    if (newestFunction.second == native) newestFunction = {nullptr, nullptr};
    delete native;
}

JSValue callNativeFunction(JSContext* ctx, JSValueConst thisValue, int argc, JSValueConst* argv, int, JSValue* data) {
    // data[0] is the holder made in newRawFunction; the function object keeps a reference to it,
    // so the callable lives as long as the function can be called.
    auto* function = static_cast<NativeFunction*>(JS_GetOpaque(data[0], nativeFunctionClassId));
    if (!function) return JS_ThrowInternalError(ctx, "Unknown error");
    // Restores the outer function on return and on throw. If native A calls a script that calls
    // native B, an error raised in A after B has returned names A again.
    struct Calling {
        const NativeFunction* outer = calling;
        explicit Calling(const NativeFunction* now) { calling = now; }
        ~Calling() { calling = outer; }
    } scope(function);
    try {
        return function->call(ctx, thisValue, argc, argv);
    } catch (const exception&) {
        // The script exception is already pending, so returning the marker passes it on unchanged.
        // This handler must come before the std::exception one, which is a base class and would
        // replace the original error.
        return JS_EXCEPTION;
    } catch (const std::exception& error) {
        // The message goes through "%s" so that a percent sign in it is not read as a format.
        return JS_ThrowInternalError(ctx, "%s", error.what());
    } catch (...) {
        return JS_ThrowInternalError(ctx, "Unknown error");
    }
}

// Names the function just made by newRawFunction in its errors: only the function made
// last can be told by its object here; others keep their plain name.
void labelNewestFunction(const Value& function, std::string label) {
    // The tag is tested before the pointer is read, because a number or boolean has no pointer to
    // compare.
    if (JS_VALUE_GET_TAG(function.raw()) != JS_TAG_OBJECT || !newestFunction.second ||
        JS_VALUE_GET_PTR(function.raw()) != newestFunction.first || newestFunction.second->exported) {
        return;
    }
    newestFunction.second->label = std::move(label);
    newestFunction.second->exported = true;
}

JSModuleDef* loadModule(JSContext* ctx, const char* name, void*) {
    Context& context = Context::get(ctx);
    // The loader reports failure as the engine expects: a null result with an exception pending,
    // as the fallback below does.
    if (context.moduleLoader) return context.moduleLoader(ctx, name);
    JS_ThrowReferenceError(ctx, "could not load module '%s'", name);
    return nullptr;
}

void trackRejection(JSContext* ctx, JSValueConst promise, JSValueConst reason, JS_BOOL handled, void*) {
    Context::get(ctx).rejections.track(ctx, promise, reason, handled);
}

}  // namespace

bool Value::truthy() const {
    if (!ctx) return false;
    // The tags description readers test most, without the engine's call (which takes and
    // drops a reference to test a number).
    switch (JS_VALUE_GET_TAG(v)) {
    case JS_TAG_UNDEFINED:
    case JS_TAG_NULL:
        return false;
    case JS_TAG_BOOL:
    case JS_TAG_INT:
        return JS_VALUE_GET_INT(v) != 0;
    default:
        // JS_ToBool gives -1 on failure, which counts as false here.
        return JS_ToBool(ctx, v) > 0;
    }
}

Value Value::get(const char* name) const { return Value(ctx, getKey(ctx, v, name)); }

Value Value::get(std::uint32_t index) const {
    return Value(ctx, detail::checked(ctx, JS_GetPropertyUint32(ctx, v, index)));
}

bool Value::has(const char* name) const { return hasKey(ctx, v, name); }

bool Value::has(Atom key) const {
    const int r = JS_HasProperty(ctx, v, key.id);
    // The engine answers 1, 0 or -1; the negative answer means the lookup threw, for example in a
    // proxy trap.
    if (r < 0) detail::throwPending(ctx);
    return r == 1;
}

Value Value::callWith(const std::vector<Value>& args, JSValueConst thisValue) const {
    // These are borrowed copies without references of their own; args keeps the values alive
    // during the call.
    std::vector<JSValueConst> raw;
    raw.reserve(args.size());
    for (const auto& arg : args) raw.push_back(arg.raw());
    return Value(ctx, detail::checked(ctx, JS_Call(ctx, v, thisValue, static_cast<int>(raw.size()), raw.data())));
}

std::string Value::toString() const { return js_traits<std::string>::unwrap(ctx, v); }

JSValue detail::throwArgumentCount(JSContext* ctx, std::size_t expected, int received) {
    // Called far from the call site (a promise chain, a timer): say which export it was.
    const std::string* label = calling && !calling->label.empty() ? &calling->label : nullptr;
    // `expected` counts a rest parameter too: a function taking one value and a rest list, called
    // with nothing, reports "Expected at least 2 arguments but received 0". Exported as open from
    // module "files", it adds ` for open of "files"`.
    return JS_ThrowTypeError(ctx, "Expected at least %lu arguments but received %d%s%s",
                             static_cast<unsigned long>(expected), received, label ? " for " : "",
                             label ? label->c_str() : "");
}

JSValue detail::throwArrayTooLong(JSContext* ctx, double length) {
    constexpr const char* Format = "Array length %s exceeds the limit of %u elements";
    const unsigned limit = MaxScriptArrayLength;
    if (std::isinf(length)) return JS_ThrowRangeError(ctx, Format, "Infinity", limit);
    char digits[32];
    // Prints whole digits without an exponent, so 4294967295 appears in full; text beyond 31
    // characters is cut to fit the buffer.
    std::snprintf(digits, sizeof digits, "%.0f", length);
    return JS_ThrowRangeError(ctx, Format, digits, limit);
}

Module& Module::add(const char* exportName, Value value) {
    // This declares the name to the engine; the value is stored below and handed over by
    // initModule when the module is imported.
    if (JS_AddModuleExport(context.ctx, def, exportName) < 0) detail::throwPending(context.ctx);
    // Must precede the move below, since it still reads value.
    labelNewestFunction(value, std::string(exportName) + " of \"" + name + "\"");
    exports.emplace_back(exportName, std::move(value));
    return *this;
}

Runtime::Runtime() : heap(std::make_unique<RuntimeHeap>()) {
    rt = JS_NewRuntime2(&RuntimeHeap::functions, heap.get());
    if (!rt) throw std::runtime_error("qjs: Cannot create runtime");
    // The heap is created before the runtime that allocates from it, and learns of the runtime
    // only once that exists.
    heap->attach(rt);
    newestFunction = {nullptr, nullptr};  // one of a runtime freed on another thread is gone
    JS_SetHostPromiseRejectionTracker(rt, trackRejection, nullptr);
    JS_SetModuleLoaderFunc(rt, nullptr, loadModule, nullptr);
    JS_SetRuntimeOpaque(rt, new PropertyKeys(rt));
}

Runtime::~Runtime() {
    if (!rt) return;
    // Finalizers run while the runtime is freed may still read properties: the slow way.
    auto* keys = static_cast<PropertyKeys*>(JS_GetRuntimeOpaque(rt));
    // The slot is emptied before the keys are deleted, so a finalizer finds null instead of a
    // dangling pointer.
    JS_SetRuntimeOpaque(rt, nullptr);
    delete keys;
    JS_FreeRuntime(rt);
}

Context::Context(Runtime& runtime) : ctx(JS_NewContext(runtime.rt)) {
    if (!ctx) throw std::runtime_error("qjs: Cannot create context");
    // Context::get reads this address back, so the Context must stay where it was built; copying
    // is disabled.
    JS_SetContextOpaque(ctx, this);
    JS_NewClassID(&nativeFunctionClassId);
    // The class id is shared by the whole process and assigned once, but a class must be
    // registered in each runtime, and a second Context on the same runtime finds it there already.
    if (!JS_IsRegisteredClass(runtime.rt, nativeFunctionClassId)) {
        JSClassDef def{};
        def.class_name = "NativeFunction";
        def.finalizer = finalizeNativeFunction;
        if (JS_NewClass(runtime.rt, nativeFunctionClassId, &def) < 0) {
            // A constructor that throws gets no destructor call, so the engine context is freed by
            // hand.
            JS_FreeContext(ctx);
            throw std::runtime_error("qjs: Cannot register the native function class");
        }
    }
}

Context::~Context() {
    // Members are destroyed after this body, when the engine context is gone. Whatever holds
    // script values, including those captured by the loader, is therefore released first.
    rejections.clear();
    modules.clear();
    moduleLoader = nullptr;
    JS_FreeContext(ctx);
}

Context& Context::get(JSContext* ctx) { return *static_cast<Context*>(JS_GetContextOpaque(ctx)); }

Value Context::eval(std::string_view source, const char* filename, int flags) {
    // The engine wants a terminating zero after the text.
    const std::string text(source);
    return Value(ctx, detail::checked(ctx, JS_Eval(ctx, text.c_str(), text.size(), filename, flags)));
}

Value Context::global() const { return Value(ctx, JS_GetGlobalObject(ctx)); }
Value Context::newObject() const { return Value(ctx, detail::checked(ctx, JS_NewObject(ctx))); }
Value Context::newArray() const { return Value(ctx, detail::checked(ctx, JS_NewArray(ctx))); }
Value Context::takeException() const { return Value(ctx, JS_GetException(ctx)); }

// Through the engine's promise without resolving functions (scripts/patches/
// quickjs-settle-from-c.patch): one object per promise instead of three.
Value Context::pendingPromise() { return Value(ctx, detail::checked(ctx, JS_NewPendingPromise(ctx))); }

bool Context::settlePromise(JSValueConst promise, JSValueConst value, bool reject) {
    return JS_SettlePromise(ctx, promise, value, reject ? 1 : 0) == 0;
}

// If value is a thenable, the promise follows it and can still be pending on return.
Value Context::fulfilledPromise(JSValueConst value) {
    Value promise = pendingPromise();
    settlePromise(promise.raw(), value, false);
    return promise;
}

Value Context::newRawFunction(const char* name, int length, detail::RawFunction function) {
    JSValue holder = detail::checked(ctx, JS_NewObjectClass(ctx, static_cast<int>(nativeFunctionClassId)));
    auto* native = new NativeFunction{std::move(function), name ? name : "", false};
    // From here the holder owns the callable, and its finalizer deletes it.
    JS_SetOpaque(holder, native);
    JSValue fn = JS_NewCFunctionData(ctx, callNativeFunction, length, 0, 1, &holder);
    // The function took its own reference to the holder. Dropping ours before the check below
    // means a failed creation frees both holder and callable.
    JS_FreeValue(ctx, holder);
    Value result(ctx, detail::checked(ctx, fn));
    // Lets Module::add recognise this function by address and label it, provided no other function
    // is made in between.
    newestFunction = {JS_VALUE_GET_PTR(result.raw()), native};
    if (name && *name) {
        // Configurable alone leaves the name read-only and non-enumerable, like that of an
        // ordinary script function.
        JS_DefinePropertyValueStr(ctx, result.raw(), "name", JS_NewString(ctx, name), JS_PROP_CONFIGURABLE);
    }
    return result;
}

Module& Context::addModule(const char* name) {
    JSModuleDef* def = JS_NewCModule(ctx, name, initModule);
    if (!def) detail::throwPending(ctx);
    // Modules are held by pointer, so the returned reference stays valid when the vector grows.
    modules.push_back(std::make_unique<Module>(*this, def, name));
    return *modules.back();
}

std::vector<std::pair<std::string, std::vector<std::string>>> Context::moduleExports() const {
    std::vector<std::pair<std::string, std::vector<std::string>>> list;
    list.reserve(modules.size());
    for (const auto& module : modules) {
        std::vector<std::string> names;
        names.reserve(module->exports.size());
        for (const auto& entry : module->exports) names.push_back(entry.first);
        list.emplace_back(module->name, std::move(names));
    }
    return list;
}

int Context::initModule(JSContext* ctx, JSModuleDef* def) {
    Context& context = get(ctx);
    for (auto& module : context.modules) {
        // The engine passes just the definition, so the matching Module is found by its address.
        if (module->def != def) continue;
        for (auto& [exportName, value] : module->exports) {
            // JS_SetModuleExport takes over the reference it is given; the duplicate leaves the
            // Module its own.
            if (JS_SetModuleExport(ctx, def, exportName.c_str(), JS_DupValue(ctx, value.raw())) < 0) return -1;
        }
        return 0;
    }
    return 0;
}

namespace {

// Counted values are told apart by address; others (numbers, booleans) have no identity.
void* identityOf(JSValueConst value) { return JS_VALUE_HAS_REF_COUNT(value) ? JS_VALUE_GET_PTR(value) : nullptr; }

}  // namespace

void RejectionTracker::track(JSContext* ctx, JSValueConst promise, JSValueConst reason, bool handled) {
    if (handled) {
        // Suppose one error rejects promise A (entry 0) and then B (entry 1). A handler attached
        // to B drops entry 1 here, and forgetReason then drops entry 0, so nothing is reported.
        const auto found = byPromise.find(JS_VALUE_GET_PTR(promise));
        if (found != byPromise.end()) drop(found->second);
        forgetReason(reason);
        return;
    }
    // Both maps store positions in entries, so a dropped entry is emptied in place and not erased,
    // which would shift the later ones.
    const std::size_t index = entries.size();
    // Holding references keeps both objects alive, so their addresses cannot be reused while they
    // serve as map keys.
    entries.push_back({Value::borrow(ctx, promise), Value::borrow(ctx, reason)});
    byPromise[JS_VALUE_GET_PTR(promise)] = index;
    if (void* identity = identityOf(reason)) byReason.emplace(identity, index);
}

void RejectionTracker::forgetReason(JSValueConst reason) {
    void* identity = identityOf(reason);
    // A plain number such as 5 has no identity, so rejections carrying it are dropped through
    // their promise alone.
    if (!identity) return;
    const auto [first, last] = byReason.equal_range(identity);
    // The positions are copied first because drop erases from byReason, which would invalidate the
    // iterator of a direct loop.
    std::vector<std::size_t> indices;
    for (auto it = first; it != last; ++it) indices.push_back(it->second);
    for (const std::size_t index : indices) drop(index);
}

void RejectionTracker::drop(std::size_t index) {
    Entry& entry = entries[index];
    // An entry without a context was dropped before; there is nothing left to unlink.
    if (!entry.promise.context()) return;
    byPromise.erase(JS_VALUE_GET_PTR(entry.promise.raw()));
    if (void* identity = identityOf(entry.reason.raw())) {
        const auto [first, last] = byReason.equal_range(identity);
        for (auto it = first; it != last; ++it) {
            // Several entries can share a reason, so the one with this position is removed and the
            // others stay.
            if (it->second == index) {
                byReason.erase(it);
                break;
            }
        }
    }
    // Comes last: the map keys above are read from these values, and this releases them.
    entry = {};
}

std::vector<Value> RejectionTracker::takeUnhandled() {
    std::vector<Value> reasons;
    for (auto& entry : entries) {
        // With three rejections of which the second was handled, the first and third reasons are
        // moved out, in that order.
        if (entry.promise.context()) reasons.push_back(std::move(entry.reason));
    }
    // Forgetting everything makes each rejection reported once; a handler attached later finds no
    // entry.
    clear();
    return reasons;
}

void RejectionTracker::clear() {
    // The maps hold bare addresses, so they are emptied before the entries release the objects
    // behind them.
    byReason.clear();
    byPromise.clear();
    entries.clear();
}

}  // namespace qjs
