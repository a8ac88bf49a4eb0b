#include "scripting/CallbackRef.hpp"

#include <vector>

#include "scripting/Scripting.hpp"

namespace Orvek {

struct CallbackRefRegistry::Holder {
    qjs::Value value;
    const char* releaseTaskName;  // a literal: it labels tasks that may outlive the call
    std::shared_ptr<CallbackRefRegistry> registry;
    Holder* previous = nullptr;
    Holder* next = nullptr;
    bool detached = false;  // the value was freed by releaseAll; only the holder is left
};

// Owned by a queued release task: frees the value when the task is done with, which is on
// the script thread when the task runs, or wherever the queue is cleared when it never
// does (still before the runtime goes, see releaseAll).
struct CallbackRefRegistry::PendingRelease {
    PendingRelease(std::shared_ptr<CallbackRefRegistry> registry, Holder* holder)
        : registry(std::move(registry)), holder(holder) {}
    PendingRelease(const PendingRelease&) = delete;
    PendingRelease& operator=(const PendingRelease&) = delete;
    ~PendingRelease() { registry->finish(holder); }

    std::shared_ptr<CallbackRefRegistry> registry;
    Holder* holder;
};

namespace {

struct CallbackDeleter {
    CallbackRefRegistry::Holder* holder;
    void operator()(const qjs::Value*) const noexcept;
};

}  // namespace

void CallbackDeleter::operator()(const qjs::Value*) const noexcept {
    // Held here: releasing may delete the holder, and with it a registry's last owner.
    const std::shared_ptr<CallbackRefRegistry> registry = holder->registry;
    registry->release(holder);
}

CallbackRef makeThreadSafeCallbackRef(Scripting& scripting, qjs::Value function, const char* releaseTaskName) {
    const std::shared_ptr<CallbackRefRegistry> registry = scripting.callbackRefs();
    auto* holder = new CallbackRefRegistry::Holder{
        std::move(function), releaseTaskName && *releaseTaskName ? releaseTaskName : DefaultCallbackReleaseTask, registry};
    registry->link(holder);
    // Should the shared pointer fail to allocate, it calls the deleter itself, which
    // releases the value by the usual rule before the failure reaches the export.
    return CallbackRef(&holder->value, CallbackDeleter{holder});
}

void CallbackRefRegistry::link(Holder* holder) {
    std::lock_guard lock(mutex);
    holder->next = first;
    if (first) first->previous = holder;
    first = holder;
    ++count;
}

void CallbackRefRegistry::release(Holder* holder) noexcept {
    Scripting* scripting = nullptr;
    bool queue = false;
    {
        std::lock_guard lock(mutex);
        if (!holder->detached) {
            scripting = owner;
            queue = scripting && !scripting->isScriptThread() && scripting->isScriptThreadRunning();
        }
    }
    if (!queue) {
        finish(holder);
        return;
    }
    std::shared_ptr<PendingRelease> pending;
    try {
        pending = std::make_shared<PendingRelease>(shared_from_this(), holder);
    } catch (...) {
        finish(holder);  // out of memory: freeing off the script thread is the lesser harm
        return;
    }
    // The task takes the only reference: the script thread may run it and drop its copy
    // before this returns, and a copy kept here would then free the value on this thread,
    // beside the script thread's work on the same runtime.
    const char* taskName = holder->releaseTaskName;
    try {
        scripting->enqueueScriptThreadTask([pending = std::move(pending)](Scripting&) {}, taskName, false);
    } catch (...) {
        // Out of memory as well: the pending release frees it here once dropped.
    }
}

void CallbackRefRegistry::finish(Holder* holder) noexcept {
    bool freeValue = false;
    {
        std::lock_guard lock(mutex);
        if (!holder->detached) {
            freeValue = true;
            if (holder->previous) holder->previous->next = holder->next;
            if (holder->next) holder->next->previous = holder->previous;
            if (first == holder) first = holder->next;
            --count;
        }
    }
    if (freeValue) holder->value = qjs::Value();
    delete holder;
}

void CallbackRefRegistry::releaseAll() {
    std::vector<qjs::Value> values;
    {
        std::lock_guard lock(mutex);
        values.reserve(count);
        for (Holder* holder = first; holder != nullptr;) {
            Holder* next = holder->next;
            values.push_back(std::move(holder->value));
            holder->detached = true;
            holder->previous = holder->next = nullptr;
            holder = next;
        }
        first = nullptr;
        count = 0;
    }
    values.clear();  // frees outside the lock: a freed function may drop further references
}

void CallbackRefRegistry::detachOwner() {
    std::lock_guard lock(mutex);
    owner = nullptr;
}

std::size_t CallbackRefRegistry::liveCount() {
    std::lock_guard lock(mutex);
    return count;
}

}  // namespace Orvek
