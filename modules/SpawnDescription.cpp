#include "modules/SpawnDescription.hpp"

#include "modules/DescriptionKeys.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/ScriptArrays.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module {
namespace {

// The keys read, in one list per object: the atoms come from the runtime's table by the
// list's number, and the unknown-key warnings compare atoms, not texts.
enum SpawnKey { KeyBody, KeyPosition, KeyRenderable };
const qjs::KeyList SpawnKeys{"body", "position", "renderable"};
enum BodyKey { KeyType, KeyLinearDamping, KeyBullet, KeyFixture };
const qjs::KeyList BodyKeys{"type", "linearDamping", "bullet", "fixture"};

void recordError(SpawnData& data, const char* text) {
    if (data.hasError) return;
    data.hasError = true;
    data.error = text;
}

void readFixtures(const qjs::Value& value, SpawnData& data) {
    data.fixtureArray = value.isArray();
    if (value.isArray()) {
        const std::int32_t count = value.get("length").as<std::int32_t>();
        if (count > MaxSpawnFixtures) {
            recordError(data, SpawnTooManyFixtures);
            return;
        }
        if (count > 0) data.fixtures.reserve(data.fixtures.size() + static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            const qjs::Value element = value.get(static_cast<std::uint32_t>(i));
            if (!element.truthy()) {
                recordError(data, SpawnFixtureInvalid);
                return;
            }
            data.fixtures.push_back(parseFixtureFromJS(element));
        }
    } else if (value.isObject()) {
        data.fixtures.push_back(parseFixtureFromJS(value));
    } else {
        recordError(data, SpawnFixtureNotObject);
    }
}

// "renderable": one description or an array of them; any other value is ignored.
void readRenderables(const qjs::Value& value, SpawnData& data) {
    if (!value.truthy()) return;
    if (value.isArray()) {
        const std::uint32_t count = ScriptArrays::boundedLength(value, MaxSpawnRenderables);
        data.renderables.reserve(ScriptArrays::reservation(count));
        for (std::uint32_t i = 0; i < count; ++i) {
            data.renderables.push_back(Velmoradin::Scripting::createRenderable(value.get(i)));
        }
    } else if (value.isObject()) {
        data.renderables.push_back(Velmoradin::Scripting::createRenderable(value));
    }
}

}  // namespace

void readSpawnOptions(const qjs::Value& options, SpawnData& data) {
    const qjs::KeyAtoms spawnKeys(options.context(), SpawnKeys);
    DescriptionKeys::warnUnknownKeys(options, spawnKeys, "spawn description");
    const qjs::Value body = options.get(spawnKeys[KeyBody]);
    if (body.truthy()) {
        const qjs::KeyAtoms bodyKeys(options.context(), BodyKeys);
        DescriptionKeys::warnUnknownKeys(body, bodyKeys, "spawn description", "body.");
        data.hasBody = true;
        data.bodyType = Velmoradin::bodyTypeNamed(body.get(bodyKeys[KeyType]).toString());
        if (const qjs::Value damping = body.get(bodyKeys[KeyLinearDamping]); damping.truthy()) data.linearDamping = damping.as<float>();
        // Read first: a fixture is nearly always given, and only an undefined read needs
        // the question whether the key is there at all. A bullet given as undefined is no
        // bullet, as a missing one is.
        if (body.isObject()) {
            if (const qjs::Value bullet = body.get(bodyKeys[KeyBullet]); !bullet.isUndefined()) data.bullet = bullet.truthy();
            const qjs::Value fixture = body.get(bodyKeys[KeyFixture]);
            if (!fixture.isUndefined() || body.has(bodyKeys[KeyFixture])) readFixtures(fixture, data);
        }
    }
    if (const qjs::Value position = options.get(spawnKeys[KeyPosition]); position.truthy()) data.position = position.as<Point>();
    readRenderables(options.get(spawnKeys[KeyRenderable]), data);
}

}  // namespace Module
