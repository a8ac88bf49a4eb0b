#include "modules/RenderableAnimationEnd.hpp"

namespace Module {

std::shared_ptr<AnimationEndGuard> makeAnimationEndGuard(Orvek::Scripting& scripting) {
    auto guard = std::make_shared<AnimationEndGuard>();
    guard->owner = &scripting;
    scripting.addCleanupCallback([guard] {
        std::lock_guard lock(guard->mutex);
        guard->owner = nullptr;
    });
    return guard;
}

std::function<void(const double&)> animationEndCallback(std::shared_ptr<AnimationEndGuard> guard,
                                                        Orvek::CallbackRef callback, const char* label) {
    return [guard = std::move(guard), callback = std::move(callback), label](const double& time) {
        std::lock_guard lock(guard->mutex);
        if (!guard->owner) return;
        guard->owner->enqueueScriptCallbackTask(
            [callback, time](Orvek::Scripting&) {
                JSContext* ctx = callback->context();
                if (!ctx) return;
                JSValue argv[1] = {JS_NewFloat64(ctx, time)};
                JSValue result = JS_Call(ctx, callback->raw(), JS_UNDEFINED, 1, argv);
                double ignored = 0.0;
                if (JS_IsException(result) || JS_ToFloat64(ctx, &ignored, result) < 0) {
                    Orvek::Scripting::printJSException(ctx);
                }
                JS_FreeValue(ctx, result);
            },
            label);
    };
}

}  // namespace Module
