/*
 * Turns a script's options object into a constraint description, checking as it goes and stopping
 * at the first problem. The checks run in a fixed order: options given, type present, type
 * supported, both entities present. Only then are the remaining keys copied, whatever the kind, so
 * a key that does not suit the chosen kind is stored and not reported.
 */
#include "modules/ConstraintDescription.hpp"

#include "scripting/GeometryTraits.hpp"

namespace Module {
namespace {

using Kind = Velmoradin::ConstraintDescription::Kind;

// An absent key leaves `out` as the caller passed it, so a description that is used again keeps
// its earlier values.
template <typename T>
void readOptional(const qjs::Value& options, const char* key, std::optional<T>& out) {
    if (options.has(key)) out = options.get(key).as<T>();
}

// Takes any script value by truthiness instead of converting it: 0 and "" give false, while the
// non-empty string "false" gives true.
void readFlag(const qjs::Value& options, const char* key, std::optional<bool>& out) {
    if (options.has(key)) out = options.get(key).truthy();
}

// The match is exact and case-sensitive: "Weld" gives None, which the caller reports as an
// unsupported type.
Kind kindOf(const std::string& type) {
    if (type == "distance") return Kind::Distance;
    if (type == "weld") return Kind::Weld;
    if (type == "prismatic") return Kind::Prismatic;
    if (type == "revolute") return Kind::Revolute;
    return Kind::None;
}

}  // namespace

bool parseJointDefFromJS(const qjs::Value& options, Velmoradin::ConstraintDescription& def, std::string& error) {
    if (!options.truthy()) {
        error = ConstraintOptionsNotObject;
        return false;
    }
    // Only objects are asked for keys: a primitive counts as having none.
    if (!options.isObject() || !options.has("type")) {
        error = ConstraintTypeRequired;
        return false;
    }
    // `def` is written from here on, so after a false return it may already hold the kind and one
    // entity.
    def.kind = kindOf(options.get("type").toString());
    if (def.kind == Kind::None) {
        error = Velmoradin::ConstraintTypeUnsupported;
        return false;
    }
    readOptional(options, "entityA", def.entityA);
    readOptional(options, "entityB", def.entityB);
    if (!def.entityA || !def.entityB) {
        error = ConstraintEntitiesRequired;
        return false;
    }
    // Unlike the optional flags, this one has no unset state: without the key, the value already
    // in `def` stays.
    if (options.has("collideConnected")) def.collideConnected = options.get("collideConnected").truthy();
    readOptional(options, "anchor", def.anchor);
    readOptional(options, "anchorA", def.anchorA);
    readOptional(options, "anchorB", def.anchorB);
    readOptional(options, "axis", def.axis);
    readOptional(options, "length", def.length);
    readOptional(options, "minLength", def.minLength);
    readOptional(options, "maxLength", def.maxLength);
    readOptional(options, "stiffness", def.stiffness);
    readOptional(options, "damping", def.damping);
    readOptional(options, "referenceAngle", def.referenceAngle);
    readFlag(options, "enableLimit", def.enableLimit);
    readOptional(options, "lowerAngle", def.lowerAngle);
    readOptional(options, "upperAngle", def.upperAngle);
    readFlag(options, "enableMotor", def.enableMotor);
    readOptional(options, "motorSpeed", def.motorSpeed);
    readOptional(options, "maxMotorTorque", def.maxMotorTorque);
    readOptional(options, "lowerTranslation", def.lowerTranslation);
    readOptional(options, "upperTranslation", def.upperTranslation);
    readOptional(options, "maxMotorForce", def.maxMotorForce);
    return true;
}

}  // namespace Module
