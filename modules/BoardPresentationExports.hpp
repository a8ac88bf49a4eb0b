#pragma once
// The entity presentation, interface attachment and overlay exports of "Velmoradin/Board"
// (modules/BoardModulePresentation.cpp), registered by the board module after `current`.
#include <memory>

#include "scripting/Scripting.hpp"

namespace Velmoradin {
class BoardHost;
class Compositor;
}  // namespace Velmoradin

namespace Module {

inline constexpr const char* BoardNotFound = "Board not found";

void addBoardPresentationExports(qjs::Module& module, Orvek::Scripting& scripting, Velmoradin::BoardHost& host,
                                 Velmoradin::Compositor& compositor);

}  // namespace Module
