#pragma once
// A spawn as scripts describe it: options read on the script thread into SpawnData, the
// entity made from it on the engine thread under the simulation lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Point.hpp"
#include "modules/FixtureDescription.hpp"
#include "scripting/Binding.hpp"

namespace Velmoradin {
class Simulation;
}

namespace Orvek {
class Renderable;
}

namespace Module {

inline constexpr const char* SpawnFixtureNotObject = "Body fixture must be a fixture object or an array of fixture objects";
inline constexpr const char* SpawnFixtureInvalid = "Fixture array contains an invalid fixture";
inline constexpr const char* SpawnFixtureFailed = "Failed to create fixture while spawning entity";
inline constexpr const char* SpawnBodyFailed = "Failed to create body while spawning entity";
// A fixture array is read element by element on the script thread; a bound keeps an
// array-like with a huge "length" from holding that thread (and memory) for ever.
inline constexpr std::int32_t MaxSpawnFixtures = 1024;
inline constexpr const char* SpawnTooManyFixtures = "Fixture array is too long: at most 1024 fixtures per spawn";
// A renderable array is bounded the same way (the RangeError of ScriptArrays).
inline constexpr std::uint32_t MaxSpawnRenderables = 1024;

struct SpawnData {
    bool hasBody = false;
    int bodyType = 0;  // 0 static, 1 kinematic, 2 dynamic
    float linearDamping = 0.0f;
    bool hasLinearDamping = false;
    bool bullet = false;
    std::vector<ParsedFixture> fixtures;
    bool fixtureArray = false;  // "fixture" was an array: errors name the element
    bool hasError = false;
    std::string error;  // the first options error only
    bool hasPosition = false;
    Point position;
    // Built on the script thread, resolved on the process thread, slots 0.. of the entity.
    std::vector<std::shared_ptr<Orvek::Renderable>> renderables;
    // Resources of the renderables that failed to load (process thread), logged with the
    // entity once it exists.
    std::vector<std::string> resourceFailures;
};

// Script thread. Options errors are recorded in the data (the request fails later);
// throws qjs::exception when a key's read or conversion raises, std::runtime_error for a
// malformed fixture "aabb" or a renderable description the renderable reader refuses.
void readSpawnOptions(const qjs::Value& options, SpawnData& data);

struct SpawnResult {
    std::uint32_t id = 0;  // 0 on failure
    std::string error;
};

// Engine thread, holding the simulation lock. A spawn that fails part-way leaves the pool
// as it was: no entity, and the id is the next one handed out.
SpawnResult commitSpawn(Velmoradin::Simulation& simulation, const SpawnData& data);

}  // namespace Module
