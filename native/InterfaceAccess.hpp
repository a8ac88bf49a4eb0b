#pragma once
// How every `pirn_ui_*` and `orvek_input_*` function reaches its interface: the calling
// thread's provider, the process-thread check, the window's interface in the provider's
// registry (made on first use), a strong reference to it for the call, and the element.
//
// Every function applies the process-thread check, including those whose callers are only
// expected to be on the process thread: interface trees and their registries take no
// locks, so a call from a plug-in's update or solve thread would race the drawing. The
// check comes after the arguments a function tests first and logs
// "Presentation API called outside the process thread".
//
// Threads: process thread (checked).
#include <cstdint>
#include <memory>
#include <type_traits>

#include "native/ThreadScopes.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek::InterfaceAccess {

using Element = UserInterface::Element;

struct UiCall {
    UiProvider provider;
    std::uint32_t windowId = 0;
    UserInterface* ui = nullptr;
    std::shared_ptr<UserInterface> hold;  // keeps the interface while cancellations run handlers

    Element* element(std::int32_t id) const { return ui->findElement(id); }
    // The window's own interface: from the provider's window registry when it has one.
    UserInterface* windowInterface() const;
};

// Resolves the provider and checks the thread (false, logged, off the process thread).
bool enter(UiCall& call, std::uint32_t windowId);
// Also finds the window's interface; false without a window, registry or interface.
bool open(UiCall& call, std::uint32_t windowId);

// Runs `body(call)` on the window's interface; `failure` when it cannot be reached or
// anything throws.
template <typename Result, typename Body>
Result withUi(std::uint32_t windowId, Result failure, Body&& body) noexcept {
    try {
        UiCall call;
        if (!open(call, windowId)) return failure;
        return body(call);
    } catch (...) {
        return failure;
    }
}

// Runs `body(call, element)` on an element that exists.
template <typename Result, typename Body>
Result withElement(std::uint32_t windowId, std::int32_t elementId, Result failure, Body&& body) noexcept {
    return withUi(windowId, failure, [&](UiCall& call) -> Result {
        Element* element = call.element(elementId);
        return element ? body(call, *element) : failure;
    });
}

// Runs `body(element, renderable)` on an element whose renderable is a `Kind`; the
// renderable is shared for the call.
template <typename Kind, typename Result, typename Body>
Result withElementRenderable(std::uint32_t windowId, std::int32_t elementId, Result failure, Body&& body) noexcept {
    return withElement(windowId, elementId, failure, [&](UiCall& call, Element& element) -> Result {
        const std::shared_ptr<Renderable> renderable = element.renderable;
        if (!renderable) return failure;
        if constexpr (std::is_same_v<Kind, Renderable>) {
            return body(call, element, *renderable);
        } else {
            Kind* kind = dynamic_cast<Kind*>(renderable.get());
            return kind ? body(call, element, *kind) : failure;
        }
    });
}

// Sets a layout input and marks the element for layout.
template <typename Write>
int setLayout(std::uint32_t windowId, std::int32_t elementId, Write&& write) noexcept {
    return withElement(windowId, elementId, 0, [&](UiCall&, Element& element) {
        write(element);
        element.layoutDirty = true;
        return 1;
    });
}

}  // namespace Orvek::InterfaceAccess
