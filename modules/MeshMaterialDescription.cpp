// Mesh and material keys of a renderable description.
#include <cmath>
#include <stdexcept>
#include <string>

#include "modules/RenderableDescription.hpp"
#include "modules/RenderableKinds.hpp"
#include "modules/ScriptArrays.hpp"
#include "modules/UserInterfaceParsers.hpp"

namespace Velmoradin::Scripting::Kinds {
namespace {

using Module::ScriptArrays::hasProperty;
using Orvek::Renderable;

constexpr const char* ConflictingKeys[] = {"texture",  "normalTexture",   "surfaceTexture",  "emissiveTexture",
                                           "receivesLight", "roughness",  "metallic",        "emissiveStrength",
                                           "textureSemantic", "textureLoad", "shader"};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// An absent key leaves the target as it was; a present one must hold a non-empty string.
void readPath(const qjs::Value& m, const char* key, std::string& target) {
    if (!hasProperty(m, key)) return;
    const qjs::Value value = m.get(key);
    if (!value.isString()) fail(std::string("Material texture must be a path: ") + key);
    target = value.toString();
    if (target.empty()) fail(std::string("Material texture path is empty: ") + key);
}

void readShaderPath(const qjs::Value& m, const char* key, std::string& target) {
    if (!hasProperty(m, key)) return;
    const qjs::Value value = m.get(key);
    if (!value.isString()) fail("Material shader must be a path");
    target = value.toString();
    if (target.empty()) fail("Material shader path is empty");
}

// With `unit` the range is 0 to 1, otherwise 0 and up: 1.5 is refused for roughness but accepted
// for emissiveStrength. The finite test is needed for NaN, which would slip past both comparisons.
// An absent key keeps the target's current value.
void readScalar(const qjs::Value& m, const char* key, bool unit, float& target) {
    if (!hasProperty(m, key)) return;
    const qjs::Value value = m.get(key);
    if (!value.isNumber()) fail(std::string("Material value must be numeric: ") + key);
    const float number = value.as<float>();
    if (!std::isfinite(number) || number < 0.0f || (unit && number > 1.0f)) {
        fail(std::string("Material value out of range: ") + key);
    }
    target = number;
}

}  // namespace

// Takes the vertex data from a nested "geometry" or, when that is missing or falsy, from the
// description itself. With neither "vertex" nor "indices" in the chosen place, the result is a
// mesh to which no geometry was applied, not an error.
std::shared_ptr<Renderable> mesh(const qjs::Value& d) {
    auto out = std::make_shared<Renderable>(Renderable::Type::Mesh);
    qjs::Value geometry = d.get("geometry");
    if (!geometry.truthy()) {
        if (!d.get("vertex").truthy() && !d.get("indices").truthy()) return out;
        geometry = d;
    }
    // This matters for a nested geometry, since the fallback to the description has already made
    // sure that one of the two keys is there.
    if (!geometry.get("vertex").truthy() && !geometry.get("indices").truthy()) return out;
    Module::UserInterfaceInternal::applyGeometry(out->getModel(), geometry);
    return out;
}

// Fills the material fields of `r` from the "material" object. The object, type and conflict
// checks all pass before `r` is changed; the value checks run while the fields are being filled,
// so a throw from one of them leaves the earlier fields set.
void material(const qjs::Value& d, Renderable& r) {
    const qjs::Value m = d.get("material");
    // A script array is an object too, so it has to be ruled out separately.
    if (!m.isObject() || m.isArray()) fail("Renderable material must be an object");
    const Renderable::Type type = r.getType();
    if (type != Renderable::Type::Sprite && type != Renderable::Type::Box && type != Renderable::Type::Mesh) {
        fail("Material requires a box, sprite or mesh renderable");
    }
    // The keys are looked for on the description, not inside the material: a "texture" beside
    // "material" fails, while the same key within "material" is the accepted form.
    for (const char* key : ConflictingKeys) {
        if (hasProperty(d, key)) fail(std::string("Material conflicts with renderable field: ") + key);
    }
    r.hasMaterial = true;
    r.materialTextureSemantic = 2;  // linear premultiplied
    // A material turns lighting on by default; only an explicit false below turns it off.
    r.receivesLight = true;
    if (hasProperty(m, "receivesLight")) {
        const qjs::Value value = m.get("receivesLight");
        if (!value.isBool()) fail("Material receivesLight must be a boolean");
        r.receivesLight = value.truthy();
    }
    readPath(m, "texture", r.materialTexturePath);
    readPath(m, "normalTexture", r.materialNormalTexturePath);
    readPath(m, "surfaceTexture", r.materialSurfaceTexturePath);
    readPath(m, "emissiveTexture", r.materialEmissiveTexturePath);
    readPath(m, "auxiliaryTexture", r.materialAuxiliaryTexturePath);
    if (hasProperty(m, "params")) {
        const qjs::Value params = m.get("params");
        // The length must be exactly four, so [1, 2, 3] is refused instead of being padded. The
        // array test comes first, so "length" is read from arrays alone.
        if (!params.isArray() || params.get("length").as<std::int32_t>() != 4) {
            fail("Material params must contain four numbers");
        }
        for (std::uint32_t i = 0; i < 4; ++i) {
            const qjs::Value value = params.get(i);
            // Unlike the scalars read by readScalar, these four have no range, so negative numbers
            // pass.
            if (!value.isNumber() || !std::isfinite(value.as<float>())) fail("Material params must be finite numbers");
            r.materialParams[static_cast<int>(i)] = value.as<float>();
        }
    }
    // The three shaders are independent: giving one leaves the paths of the others untouched.
    readShaderPath(m, "ambientShader", r.ambientShaderPath);
    readShaderPath(m, "directionalShader", r.directionalShaderPath);
    readShaderPath(m, "pointShader", r.pointShaderPath);
    readScalar(m, "roughness", true, r.roughness);
    readScalar(m, "metallic", true, r.metallic);
    readScalar(m, "emissiveStrength", false, r.emissiveStrength);
}

}  // namespace Velmoradin::Scripting::Kinds
