#pragma once
// Registration of the element-building, core, event and input bindings of
// "Orvek/UserInterface", and of the "Orvek/Input" module, called by the module entry
// (UserInterfaceModule.cpp): `createElement` first, the core functions (which add the
// event functions in their middle) next, "Orvek/Input" last.
//
// Threads: the board's script thread, while its bootstrap registers the modules.
#include "scripting/Binding.hpp"

namespace Orvek {
class Scripting;
}

namespace Module::UserInterfaceInternal {

void registerUiCreateElementBinding(Orvek::Scripting& scripting, qjs::Module& module);
void registerUiCoreBindings(Orvek::Scripting& scripting, qjs::Module& module);
void registerUiEventBindings(Orvek::Scripting& scripting, qjs::Module& module);
void registerInputBindings(Orvek::Scripting& scripting);

}  // namespace Module::UserInterfaceInternal
