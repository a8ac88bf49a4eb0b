// "Velmoradin/Screenshot", in the orchestrator's context only: `capture` queues a capture
// of a window's next presented image on the process thread (which drains the
// orchestrator's main queue) and settles its promise when the screenshot queue has the
// outcome. The promise is settled through the scripting's own completion path, which
// knows when that scripting has gone.
#include "compositor/Compositor.hpp"
#include "modules/Modules.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;

// Carries a successful capture from the compositor's callback to the promise's convert step. Both
// lambdas hold the same instance through a shared_ptr, so it outlives the call that made it.
struct Outcome {
    std::string key;
    int width = 0;
    int height = 0;
};

// Sets the RangeError on the context before throwing, since the C++ exception is built from that
// context. The message is passed as a "%s" argument, so a percent sign in it is printed and not
// read as a format.
[[noreturn]] void throwRange(JSContext* ctx, const std::string& message) {
    JS_ThrowRangeError(ctx, "%s", message.c_str());
    throw qjs::exception(ctx);
}

}  // namespace

// The exported function keeps the addresses of the scripting and the compositor, so both must
// outlive the calls made to it.
void Screenshot(Orvek::Scripting& scripting, Velmoradin::Compositor& compositor) {
    qjs::Module& module = scripting.getContext().addModule("Velmoradin/Screenshot");
    Orvek::Scripting* s = &scripting;
    module.function("capture", [s, &compositor](std::uint32_t window, qjs::Value options) {
        // A non-object options argument reads as undefined for each key, so `capture(3)` ends in
        // the missing id error below.
        const auto read = [&options](const char* key) {
            return options.isObject() ? options.get(key) : qjs::Value(options.context(), JS_UNDEFINED);
        };
        const qjs::Value id = read("id");
        // A falsy id skips toString, as undefined would otherwise become the text "undefined". An
        // id of 0 therefore counts as missing, while 7 gives the name "7".
        std::string name = id.truthy() ? id.toString() : std::string();
        const bool mipmaps = read("mipmaps").truthy();
        // Both name checks throw before a promise exists, so a bad name leaves nothing pending.
        if (name.empty()) throwRange(s->getJSContext(), "Missing screenshot id");
        if (std::string error = Velmoradin::screenshotNameError(name); !error.empty()) {
            throwRange(s->getJSContext(), error);
        }
        auto outcome = std::make_shared<Outcome>();
        auto handlers = std::make_shared<Orvek::Scripting::AsyncHandlers>();
        // Reads the shared outcome, which the capture callback must fill before it settles with
        // success.
        handlers->convert = [outcome](Orvek::Scripting& target, const AsyncResult&) {
            qjs::Value object = target.getContext().newObject();
            object.set("texture", outcome->key);
            object.set("width", outcome->width);
            object.set("height", outcome->height);
            return object;
        };
        std::uint64_t promiseId = 0;
        // The promise comes first because its id is what ties `settle` to it.
        qjs::Value promise = s->createPendingPromise(&promiseId);
        auto settle = s->promiseCompletion(promiseId, std::move(handlers));
        // Only plain C++ values and the completion cross to the process thread; the script's
        // options stay behind.
        s->enqueueMainThreadTask([&compositor, window, name = std::move(name), mipmaps, outcome, settle] {
            compositor.captureWindow(window, name, mipmaps,
                                     [outcome, settle](bool ok, const std::string& key, const std::string& error,
                                                       int width, int height) {
                                         // A failed capture leaves the outcome untouched and
                                         // rejects with the compositor's text, or a general one
                                         // when that is empty.
                                         if (!ok) {
                                             settle(AsyncResult::failure(error.empty() ? "Screenshot capture failed"
                                                                                       : error));
                                             return;
                                         }
                                         *outcome = Outcome{key, width, height};
                                         settle(AsyncResult::success());
                                     });
        });
        return promise;
    });
}

}  // namespace Module
