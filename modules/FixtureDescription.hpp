#pragma once
// Fixtures as scripts describe them: read on the script thread into a ParsedFixture,
// applied later to an entity's body inside a task that may change the world.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Point.hpp"
#include "physics/Physics.hpp"
#include "scripting/Binding.hpp"

namespace Game {
class Entity;
}

namespace Module {

struct ParsedFixture {
    std::string type;
    float density = 1.0f;
    float friction = 0.3f;
    float restitution = 0.0f;
    bool isSensor = false;
    b2Filter filter = b2DefaultFilter();
    std::optional<Point> size;
    std::optional<AABB> aabb;
    float angle = 0.0f;  // radians
    float radius = 1.0f;
    std::optional<Point> position;
    std::vector<Point> vertices;  // at most 8
    Point start;
    Point end;
};

// Script thread. Throws qjs::exception for failed conversions, std::runtime_error for a
// malformed "aabb".
ParsedFixture parseFixtureFromJS(const qjs::Value& value);
// The start filter with the object's "categoryBits", "maskBits" and "groupIndex" applied.
b2Filter parseFixtureFilterFromJS(const qjs::Value& value, b2Filter start);
// Filter bits from a number (exact to 2^53) or a text (decimal, 0x hex or 0 octal).
std::uint64_t fixtureFilterBits(const qjs::Value& value);

// Creates the shape(s) on the entity's body; false when nothing was created. Never
// throws for bad geometry. Caller holds the world-changing lock.
bool applyParsedFixture(Game::Entity& entity, const ParsedFixture& fixture);
void createFixture(Game::Entity& entity, const qjs::Value& value);
// Why `applyParsedFixture` made nothing of `fixture`, naming its keys under `key` (the
// fixture's own place, "body.fixture[2]") and their values.
std::string fixtureFailure(const ParsedFixture& fixture, const std::string& key);

}  // namespace Module
