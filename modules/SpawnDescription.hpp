#pragma once
// A spawn as scripts describe it: options read on the script thread into SpawnData, the
// entity made from it by the simulation on the engine thread under the simulation lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/FixtureDescription.hpp"
#include "scripting/Binding.hpp"
#include "simulation/SpawnDescription.hpp"

namespace Module {

inline constexpr const char* SpawnFixtureNotObject = "Body fixture must be a fixture object or an array of fixture objects";
inline constexpr const char* SpawnFixtureInvalid = "Fixture array contains an invalid fixture";
// A fixture array is read element by element on the script thread; a bound keeps an
// array-like with a huge "length" from holding that thread (and memory) for ever.
inline constexpr std::int32_t MaxSpawnFixtures = 1024;
inline constexpr const char* SpawnTooManyFixtures = "Fixture array is too long: at most 1024 fixtures per spawn";
// A renderable array is bounded the same way (the RangeError of ScriptArrays).
inline constexpr std::uint32_t MaxSpawnRenderables = 1024;

// The description with the first options error, which fails the request later.
struct SpawnData : Velmoradin::SpawnDescription {
    bool hasError = false;
    std::string error;
};

// Script thread. Options errors are recorded in the data (the request fails later);
// throws qjs::exception when a key's read or conversion raises, std::runtime_error for a
// malformed fixture "aabb" or a renderable description the renderable reader refuses.
void readSpawnOptions(const qjs::Value& options, SpawnData& data);

}  // namespace Module
