#pragma once
// The renderable module's particle configuration readers, over the shared particle value
// readers.
//
// Threads: script thread of the values' context.
#include "modules/ParticleScriptConfig.hpp"

namespace Orvek::ParticleScriptConfig {

// The colour reader of the renderable module: the shared colour reader.
bool interfaceColour(const qjs::Value& v, PirnUiVec4& out);

// A whole "setParticleConfig" object: "channel" and the modules, from an empty record.
OrvekParticleConfig readParticleConfig(const qjs::Value& config);

}  // namespace Orvek::ParticleScriptConfig
