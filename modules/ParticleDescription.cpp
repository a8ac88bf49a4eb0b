// The particle kind of a renderable description, and the renderable module's particle
// configuration reader.
#include <stdexcept>
#include <vector>

#include "modules/ParticleScriptConfig.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/RenderableKinds.hpp"
#include "modules/ScriptArrays.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "renderables/ParticleEmitter.hpp"

namespace Orvek::ParticleScriptConfig {

bool interfaceColour(const qjs::Value& v, PirnUiVec4& out) {
    glm::vec4 colour;
    if (!Module::UserInterfaceInternal::readColour(v, colour)) return false;
    out = {colour.r, colour.g, colour.b, colour.a};
    return true;
}

OrvekParticleConfig readParticleConfig(const qjs::Value& config) {
    OrvekParticleConfig record = startingRecord<OrvekParticleConfig>();
    if (const qjs::Value channel = config.get("channel"); channel.truthy()) {
        record.channel = channel.toString() == "overlay" ? 1 : 0;
    }
    readModules(config, record, interfaceColour);
    return record;
}

}  // namespace Orvek::ParticleScriptConfig

namespace Velmoradin::Scripting::Kinds {
namespace {

constexpr const char* NegativeFrameRate = "Particle frame rate must not be negative";

Orvek::ParticleFrame readParticleFrame(const qjs::Value& element) {
    const qjs::Value aabb = element.get("aabb");
    const qjs::Value source = aabb.truthy() ? aabb : element;
    const qjs::Value min = source.get("min");
    const qjs::Value max = source.get("max");
    return {min.get("x").as<float>(), min.get("y").as<float>(), max.get("x").as<float>(), max.get("y").as<float>()};
}

}  // namespace

std::shared_ptr<Orvek::Renderable> particles(const qjs::Value& d) {
    auto out = std::make_shared<Orvek::ParticleEmitter>(Orvek::ParticleChannel::World);
    namespace P = Orvek::ParticleScriptConfig;
    PirnUiParticleConfig record = P::startingRecord<PirnUiParticleConfig>();
    const qjs::Value config = d.get("config");
    P::readModules(config.truthy() ? config : d, record, readParticleColour);

    out->setConfig(Orvek::ParticleConfigC::engineConfig(record));

    if (const qjs::Value texture = d.get("texture"); texture.truthy()) out->setTextureAsset(texture.toString());
    std::vector<Orvek::ParticleFrame> frames;
    if (const qjs::Value list = d.get("frames"); list.truthy() && list.isArray()) {
        const std::uint32_t count = Module::ScriptArrays::boundedLength(list, MaxFrames);
        frames.reserve(Module::ScriptArrays::reservation(count));
        for (std::uint32_t i = 0; i < count; ++i) frames.push_back(readParticleFrame(list.get(i)));
    }
    auto mode = Orvek::ParticleFrameMode::None;
    if (const qjs::Value v = d.get("frameMode"); v.truthy()) {
        const std::string word = v.toString();
        if (word == "random") mode = Orvek::ParticleFrameMode::Random;
        if (word == "over-lifetime") mode = Orvek::ParticleFrameMode::OverLifetime;
    }
    std::uint32_t rate = 0;
    if (const qjs::Value v = d.get("frame"); v.truthy()) {
        const std::int32_t given = v.as<std::int32_t>();
        if (given < 0) throw std::runtime_error(NegativeFrameRate);
        rate = static_cast<std::uint32_t>(given);
    }
    out->setFrames(std::move(frames), mode, rate);
    out->start();
    return out;
}

}  // namespace Velmoradin::Scripting::Kinds
