// "Orvek/UserInterface": measurements of elements and their text, font options, and the
// animations of an element's renderable with their end callbacks.
#include "modules/UserInterfaceModule.hpp"

namespace Module::UserInterfaceInternal {

void registerUiAnimationBindings(Orvek::Scripting&, qjs::Module&) {}

}  // namespace Module::UserInterfaceInternal
