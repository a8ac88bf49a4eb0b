// "Orvek/Event": subscribe to, unsubscribe from and raise the context's named events.
#include "scripting/Scripting.hpp"

namespace Orvek {

void Scripting::eventsModule() {
    context->addModule("Orvek/Event")
        .function("emit", [this](std::string name, qjs::Value value) { trigger(name, value); })
        .function("on", [this](std::string name, qjs::Value listener) { addEventListener(name, listener); })
        .function("off", [this](std::string name, qjs::Value listener) { removeEventListener(name, listener); })
        .function("offAll", [this](std::string name) { removeAllEventListeners(name); });
}

}  // namespace Orvek
