#pragma once
// Constraints as scripts describe them: options read on the script thread into a
// ConstraintDescription, which the simulation makes into a joint on the engine thread.
#include <string>

#include "scripting/Binding.hpp"
#include "simulation/ConstraintDescription.hpp"

namespace Module {

inline constexpr const char* ConstraintOptionsNotObject = "Constraint options must be an object";
inline constexpr const char* ConstraintTypeRequired = "Constraint type is required";
inline constexpr const char* ConstraintEntitiesRequired = "Constraints require both entityA and entityB";
inline constexpr const char* ConstraintParseFailed = "Failed to parse constraint options";

// Script thread. False with `error` set when the options cannot describe a constraint;
// throws qjs::exception when a key's read or conversion raises.
bool parseJointDefFromJS(const qjs::Value& options, Velmoradin::ConstraintDescription& def, std::string& error);

}  // namespace Module
