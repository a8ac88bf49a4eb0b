#pragma once
// The entity presentation, interface attachment and overlay exports of "Velmoradin/Board"
// (modules/BoardModulePresentation.cpp), registered by the board module after `current`.
#include <memory>

#include "scripting/Scripting.hpp"

namespace Orvek {
class Renderable;
}

namespace Velmoradin {
class BoardHost;
class Compositor;
}  // namespace Velmoradin

namespace Velmoradin::Scripting {
// Builds a renderable from a script's description (script thread; throws with the
// reader's message) and loads what it names (process thread; never fails).
std::shared_ptr<Orvek::Renderable> createRenderable(qjs::Value& description);
void resolveRenderableResources(Orvek::Renderable& renderable, Velmoradin::Compositor& compositor);
}  // namespace Velmoradin::Scripting

namespace Module {

inline constexpr const char* BoardNotFound = "Board not found";

void addBoardPresentationExports(qjs::Module& module, Orvek::Scripting& scripting, Velmoradin::BoardHost& host,
                                 Velmoradin::Compositor& compositor);

}  // namespace Module
