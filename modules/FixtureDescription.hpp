#pragma once
// Fixtures as scripts describe them: read on the script thread into a FixtureDescription,
// which the simulation applies to an entity's body inside a task that may change the world.
#include <cstdint>

#include "scripting/Binding.hpp"
#include "simulation/FixtureDescription.hpp"

namespace Module {

// Script thread. Throws qjs::exception for failed conversions, std::runtime_error for a
// malformed "aabb".
Velmoradin::FixtureDescription parseFixtureFromJS(const qjs::Value& value);
// The start filter with the object's "categoryBits", "maskBits" and "groupIndex" applied.
Velmoradin::CollisionFilter parseFixtureFilterFromJS(const qjs::Value& value, Velmoradin::CollisionFilter start);
// Filter bits from a number (exact to 2^53) or a text (decimal, 0x hex or 0 octal).
std::uint64_t fixtureFilterBits(const qjs::Value& value);

}  // namespace Module
