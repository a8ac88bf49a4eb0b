// The particle kind of a renderable description, and the renderable module's particle
// configuration reader.
#include <stdexcept>
#include <vector>

#include "modules/DescriptionKeys.hpp"
#include "modules/ParticleDescription.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/RenderableKinds.hpp"
#include "modules/ScriptArrays.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "renderables/ParticleEmitter.hpp"

namespace Orvek::ParticleScriptConfig {

OrvekParticleConfig readParticleConfig(const qjs::Value& config) {
    OrvekParticleConfig record = ParticleConfigC::startingRecord<OrvekParticleConfig>();
    // A missing or falsy channel keeps the starting record's; any other word than "overlay"
    // selects 0.
    if (const qjs::Value channel = config.get("channel"); channel.truthy()) {
        record.channel = channel.toString() == "overlay" ? 1 : 0;
    }
    // Shares the template with particles() below, but with the interface's colour scale instead of
    // the unclamped one.
    readModules(config, record, interfaceColour);
    return record;
}

}  // namespace Orvek::ParticleScriptConfig

namespace Velmoradin::Scripting::Kinds {
namespace {

constexpr const char* NegativeFrameRate = "Particle frame rate must not be negative";

}  // namespace

// Builds and starts an emitter from a description. A bad colour, frame or rate throws before the
// return, and the shared pointer then releases the partly configured emitter.
std::shared_ptr<Orvek::Renderable> particles(const qjs::Value& d) {
    auto out = std::make_shared<Orvek::ParticleEmitter>(Orvek::ParticleChannel::World);
    namespace P = Orvek::ParticleScriptConfig;
    PirnUiParticleConfig record = Orvek::ParticleConfigC::startingRecord<PirnUiParticleConfig>();
    const qjs::Value config = d.get("config");
    // Without a "config" the modules are read from the description itself, so {main: m} and
    // {config: {main: m}} read alike. Once "config" is truthy, modules beside it are ignored.
    P::readModules(config.truthy() ? config : d, record, P::descriptionColour);

    out->setConfig(Orvek::ParticleConfigC::engineConfig(record));

    if (const qjs::Value texture = d.get("texture"); texture.truthy()) out->setTextureAsset(texture.toString());
    std::vector<Orvek::ParticleFrame> frames = readParticleFrames(d.get("frames"));
    // Stays None for a missing or unrecognised word; neither is an error.
    auto mode = Orvek::ParticleFrameMode::None;
    if (const qjs::Value v = d.get("frameMode"); v.truthy()) {
        const std::string word = v.toString();
        if (word == "random") mode = Orvek::ParticleFrameMode::Random;
        if (word == "over-lifetime") mode = Orvek::ParticleFrameMode::OverLifetime;
    }
    std::uint32_t rate = 0;
    if (const qjs::Value v = d.get("frame"); v.truthy()) {
        // Read as signed so that a negative can be refused: cast straight to unsigned, -1 would
        // become 4294967295.
        const std::int32_t given = v.as<std::int32_t>();
        if (given < 0) throw std::runtime_error(NegativeFrameRate);
        rate = static_cast<std::uint32_t>(given);
    }
    out->setFrames(std::move(frames), mode, rate);
    // Comes last, so the emitter starts with its configuration, texture and frames in place.
    out->start();
    return out;
}

}  // namespace Velmoradin::Scripting::Kinds

namespace Velmoradin::Scripting {
namespace {

using Module::DescriptionKeys::throwKeyError;

// A corner of a frame: a point whose coordinates read as numbers (a missing one is NaN,
// which takes the whole image); missing or null throws, naming the key.
glm::vec2 frameCorner(const qjs::Value& source, const char* corner, const std::string& key) {
    const qjs::Value point = source.get(corner);
    if (point.isNullish()) throwKeyError(point, "particles", key + corner, "a point {x, y}");
    return {point.get("x").as<float>(), point.get("y").as<float>()};
}

}  // namespace

// A missing list or one that is not an array gives no frames, but a null element or corner inside
// an array throws.
std::vector<Orvek::ParticleFrame> readParticleFrames(const qjs::Value& list) {
    std::vector<Orvek::ParticleFrame> frames;
    if (!list.truthy() || !list.isArray()) return frames;
    const std::uint32_t count = Module::ScriptArrays::boundedLength(list, MaxFrames);
    frames.reserve(Module::ScriptArrays::reservation(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const qjs::Value element = list.get(i);
        // Built up for error messages: for element 2 with an "aabb" it becomes "frames[2].aabb.",
        // and frameCorner adds "min" or "max".
        std::string key = "frames[" + std::to_string(i) + "]";
        if (element.isNullish()) throwKeyError(element, "particles", key, "a frame {min, max} or {aabb: {min, max}}");
        const qjs::Value aabb = element.get("aabb");
        if (aabb.truthy()) key += ".aabb";
        key += ".";
        // Both choices are locals of this iteration, so the reference stays valid for the two
        // corner reads.
        const qjs::Value& source = aabb.truthy() ? aabb : element;
        const glm::vec2 min = frameCorner(source, "min", key);
        const glm::vec2 max = frameCorner(source, "max", key);
        // The corners are stored as given, without sorting min against max.
        frames.push_back({min.x, min.y, max.x, max.y});
    }
    return frames;
}

}  // namespace Velmoradin::Scripting
