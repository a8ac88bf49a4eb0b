#pragma once
// The kind branches of `createRenderable`: each reads its own keys of a description and
// returns the new renderable. Used by RenderableDescription.cpp only.
//
// Threads: script thread.
#include <glm/vec4.hpp>
#include <memory>

#include "renderables/Renderable.hpp"
#include "scripting/Binding.hpp"

namespace Velmoradin::Scripting::Kinds {

std::shared_ptr<Orvek::Renderable> box(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> circle(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> text(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> sprite(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> panel(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> tiles(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> polyline(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> pointLight(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> mesh(const qjs::Value& d);
std::shared_ptr<Orvek::Renderable> particles(const qjs::Value& d);

// The description's "material" (present): strict checks, then the material fields.
void material(const qjs::Value& d, Orvek::Renderable& renderable);

// A given colour key: the shared colour reader, or the error "Invalid colour value"
// naming the kind (`what`), the key and the value.
glm::vec4 colourOf(const qjs::Value& value, const char* what, const char* key);

}  // namespace Velmoradin::Scripting::Kinds
