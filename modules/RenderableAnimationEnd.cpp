/*
 * Wraps a script function in a C++ callback that finds its board by scope id and queues a task,
 * which later calls the function with the time.
 */
#include "modules/RenderableAnimationEnd.hpp"

namespace Module {

std::function<void(const double&)> animationEndCallback(Orvek::ScriptScopeId scope, Orvek::CallbackRef callback,
                                                        const char* label) {
    return [scope, callback = std::move(callback), label](const double& time) {
        Orvek::ScriptScopes::withOwner(scope, [&](Orvek::Scripting& owner) {
            owner.enqueueScriptCallbackTask(
                [callback, time](Orvek::Scripting&) {
                    JSContext* ctx = callback->context();
                    if (!ctx) return;
                    JSValue argv[1] = {JS_NewFloat64(ctx, time)};
                    JSValue result = JS_Call(ctx, callback->raw(), JS_UNDEFINED, 1, argv);
                    // The returned value is converted to a number only to be dropped; one with no
                    // conversion, such as a Symbol, is logged like a throw.
                    double ignored = 0.0;
                    if (JS_IsException(result) || JS_ToFloat64(ctx, &ignored, result) < 0) {
                        Orvek::Scripting::printJSException(ctx);
                    }
                    JS_FreeValue(ctx, result);
                },
                label);
        });
    };
}

}  // namespace Module
