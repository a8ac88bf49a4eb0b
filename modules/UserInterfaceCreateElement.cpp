// "createElement(window, spec)": a whole element tree from one nested specification.
//
// The specification is read on the script thread (UserInterfaceSpecification.cpp). Then
// two process tasks do the work, whatever the size of the tree:
// 1. create every element, apply its settings, its input and scroll options, and link
//    the tree (parents to children, then the existing elements a "child" list adopts);
// 2. install the input handlers, made on the script thread in between, now that the
//    elements' ids are known (a handler is filed under its element's id).
// The promise resolves with the root's id; the root itself is left without a parent.
//
// A failure at any point undoes the whole call: adopted elements go back where they were, the
// elements made are destroyed, and the handlers made for them are dropped, which releases
// their callback contexts. Script functions travel between the threads only as
// thread-safe references, so no script value is freed off the script thread.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compositor/Window.hpp"
#include "compositor/WindowResources.hpp"
#include "modules/UserInterfaceBindings.hpp"
#include "modules/UserInterfaceModule.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "modules/UserInterfaceSpecification.hpp"
#include "native/ThreadScopes.hpp"
#include "scripting/CallbackRef.hpp"
#include "ui/UiElementInput.hpp"
#include "ui/UiElementSettings.hpp"

namespace Module::UserInterfaceInternal {
namespace {

inline constexpr const char* CreateFailed = "createElement failed";
inline constexpr const char* InvalidWindow = "Invalid window for createElement";

struct Handler {
    std::size_t node = 0;
    Orvek::InputKind kind = Orvek::InputKind::Press;
    Orvek::CallbackRef function;  // safe to drop on any thread
};

struct Call {
    Orvek::Scripting* scripting = nullptr;
    std::uint64_t promise = 0;
    std::uint32_t window = 0;
    std::shared_ptr<Orvek::UiTreeMade> made = std::make_shared<Orvek::UiTreeMade>();
    std::vector<Handler> handlers;
};

// Resources named by a renderable come from the renderer of the window it is drawn in.
Orvek::UiResourceResolver resolverFor(std::uint32_t window) {
    return [window](Orvek::Renderable& renderable) {
        const Orvek::UiProvider provider = Orvek::resolveUiProvider();
        if (provider.windowProvider) Orvek::resolveRenderableResources(renderable, *provider.windowProvider, window);
    };
}

// Task 1, on the process thread.
AsyncResult build(std::uint32_t window, const std::vector<Orvek::UiTreeNode>& nodes, Orvek::UiTreeMade& made) {
    Orvek::UserInterface* ui = findInterface(window);
    if (ui == nullptr) return AsyncResult::failure(InvalidWindow);
    std::string error = Orvek::buildElementTree(*ui, nodes, made, resolverFor(window));
    if (!error.empty()) return AsyncResult::failure(std::move(error));
    return AsyncResult::success(made.ids.front());
}

void settle(Orvek::Scripting& scripting, std::uint64_t promise, const AsyncResult& result) {
    scripting.settlePendingPromise(promise, result, {});
}

// Task 2's completion: the call is over either way.
void finish(const std::shared_ptr<Call>& call, const AsyncResult& result) {
    settle(*call->scripting, call->promise, result);
}

void bindHandlers(const std::shared_ptr<Call>& call) {
    struct Binding {
        std::int32_t element;
        Orvek::InputKind kind;
        Orvek::InputHandler handler;
    };
    auto bindings = std::make_shared<std::vector<Binding>>();
    bindings->reserve(call->handlers.size());
    for (const Handler& h : call->handlers) {
        const std::int32_t element = call->made->ids[h.node];
        const char* name = Orvek::inputNames[static_cast<std::size_t>(h.kind)];
        bindings->push_back({element, h.kind, makeInputHandler(call->window, element, name, *call->scripting, *h.function)});
    }
    call->handlers.clear();
    const std::uint32_t window = call->window;
    const std::shared_ptr<Orvek::UiTreeMade> made = call->made;
    call->scripting->enqueueAsyncForProcess(
        call->promise,
        [window, made, bindings] {
            Orvek::UserInterface* ui = findInterface(window);
            if (ui == nullptr) return AsyncResult::failure(Orvek::UiTreeBindFailed);
            for (Binding& b : *bindings) {
                if (!Orvek::UiElementInput::setHandler(*ui, b.element, b.kind, std::move(b.handler))) {
                    Orvek::undoElementTree(*ui, *made);
                    return AsyncResult::failure(Orvek::UiTreeBindFailed);
                }
            }
            return AsyncResult::success(made->ids.front());
        },
        {}, [call](Orvek::Scripting&, std::uint64_t, const AsyncResult& result) { finish(call, result); });
}

void afterBuild(const std::shared_ptr<Call>& call, const AsyncResult& result) {
    if (!result.ok || call->handlers.empty()) {
        finish(call, result);
        return;
    }
    try {
        bindHandlers(call);
    } catch (const std::exception& e) {
        // The elements exist: take them down again before reporting.
        const std::uint32_t window = call->window;
        const std::shared_ptr<Orvek::UiTreeMade> made = call->made;
        call->scripting->enqueueProcessThreadTask(
            [window, made] {
                if (Orvek::UserInterface* ui = findInterface(window)) Orvek::undoElementTree(*ui, *made);
            },
            {});
        finish(call, AsyncResult::failure(e.what()));
    }
}

// The scan's script exception as text (String(exception)), taken off the context.
std::string pendingText(JSContext* ctx) {
    qjs::Value error(ctx, JS_GetException(ctx));
    if (error.isUndefined()) return CreateFailed;
    try {
        std::string text = error.toString();
        return text.empty() ? CreateFailed : text;
    } catch (const qjs::exception&) {
        qjs::Value(ctx, JS_GetException(ctx));
        return CreateFailed;
    }
}

}  // namespace

void registerUiCreateElementBinding(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    module.function("createElement", [s](std::uint32_t window, qjs::Value spec) {
        auto call = std::make_shared<Call>();
        call->scripting = s;
        call->window = window;
        qjs::Value promise = s->createPendingPromise(&call->promise);
        std::vector<Orvek::UiTreeNode> plan;
        try {
            std::vector<StagedNode> staged;
            scanSpecification(staged, spec);
            plan.reserve(staged.size());
            for (std::size_t i = 0; i < staged.size(); ++i) {
                StagedNode& node = staged[i];
                for (std::size_t kind = 0; kind < node.handlers.size(); ++kind) {
                    if (!node.handlers[kind]) continue;
                    call->handlers.push_back({i, static_cast<Orvek::InputKind>(kind),
                                              Orvek::makeThreadSafeCallbackRef(*s, std::move(*node.handlers[kind]),
                                                                               ReleaseCallbackTask)});
                }
                plan.push_back({std::move(node.settings), node.parentIndex, std::move(node.childElementIds),
                                node.inputOptions, node.scrollOptions});
            }
        } catch (const qjs::exception& e) {
            settle(*s, call->promise, AsyncResult::failure(pendingText(e.context())));
            return promise;
        } catch (const std::exception& e) {
            settle(*s, call->promise, AsyncResult::failure(e.what()));
            return promise;
        }
        auto nodes = std::make_shared<const std::vector<Orvek::UiTreeNode>>(std::move(plan));
        const std::shared_ptr<Orvek::UiTreeMade> made = call->made;
        s->enqueueAsyncForProcess(
            call->promise, [window, nodes, made] { return build(window, *nodes, *made); }, {},
            [call](Orvek::Scripting&, std::uint64_t, const AsyncResult& result) { afterBuild(call, result); });
        return promise;
    });
}

}  // namespace Module::UserInterfaceInternal
