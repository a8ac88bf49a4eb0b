// Named events between native code and the scripts of one context.
#include "scripting/Scripting.hpp"

namespace Orvek {

void Scripting::addEventListener(const std::string& eventName, const qjs::Value& listener) {
    auto& list = listeners[eventName];
    for (const auto& existing : list) {
        if (existing.sameAs(listener)) return;
    }
    list.push_back(listener);
    std::lock_guard lock(listenerNamesMutex);
    listenerNames.insert(eventName);
}

void Scripting::removeEventListener(const std::string& eventName, const qjs::Value& listener) {
    const auto found = listeners.find(eventName);
    if (found == listeners.end()) return;
    auto& list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!it->sameAs(listener)) continue;
        list.erase(it);
        if (list.empty()) {
            std::lock_guard lock(listenerNamesMutex);
            listenerNames.erase(eventName);
        }
        return;
    }
}

void Scripting::removeAllEventListeners(const std::string& eventName) {
    const auto found = listeners.find(eventName);
    if (found != listeners.end()) found->second.clear();
    std::lock_guard lock(listenerNamesMutex);
    listenerNames.erase(eventName);
}

void Scripting::trigger(const std::string& eventName, const qjs::Value& value) {
    const auto found = listeners.find(eventName);
    if (found == listeners.end() || found->second.empty()) return;
    // The snapshot fixes who is called, whatever the listeners add or remove meanwhile.
    const std::vector<qjs::Value> snapshot = found->second;
    for (const auto& listener : snapshot) {
        try {
            listener.callWith({value});
        } catch (const qjs::exception&) {
            printJSException(jsContext);
        }
    }
}

void Scripting::trigger(const std::string& eventName) { trigger(eventName, context->newObject()); }

bool Scripting::hasEventListeners(const std::string& eventName) {
    std::lock_guard lock(listenerNamesMutex);
    return listenerNames.contains(eventName);
}

}  // namespace Orvek
