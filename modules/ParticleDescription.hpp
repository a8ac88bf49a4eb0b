#pragma once
// The renderable module's particle configuration readers, over the shared particle value
// readers.
//
// Threads: script thread of the values' context.
#include "modules/ParticleScriptConfig.hpp"
#include "modules/UserInterfaceParsers.hpp"

namespace Orvek::ParticleScriptConfig {

// A gradient colour through the one colour reader, on `Scale`.
template <ColourScale Scale>
bool colourOn(const qjs::Value& v, PirnUiVec4& out) {
    glm::vec4 colour;
    if (!Module::UserInterfaceInternal::readColour(v, colour, Scale)) return false;
    out = {colour.r, colour.g, colour.b, colour.a};
    return true;
}

// The interface's and `setParticleConfig`'s: every colour's scale.
inline bool interfaceColour(const qjs::Value& v, PirnUiVec4& out) { return colourOn<ColourScale::UnitOrBytes>(v, out); }
// A renderable description's: arrays and objects as given, so a particle may be brighter
// than white.
inline bool descriptionColour(const qjs::Value& v, PirnUiVec4& out) { return colourOn<ColourScale::Unclamped>(v, out); }

// A whole "setParticleConfig" object: "channel" and the modules, from an empty record.
OrvekParticleConfig readParticleConfig(const qjs::Value& config);

}  // namespace Orvek::ParticleScriptConfig
