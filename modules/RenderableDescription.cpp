/*
 * Turns a script description into a renderable in two passes: the `type` string picks a reader in
 * Kinds, which builds the object from its own keys, and then the shared keys are applied on top.
 * The order matters, because the second pass adds to an offset the first may have set and tests
 * the type it chose. The option parsers at the end turn loosely written words or numbers into the
 * integer codes the renderable stores.
 */
#include "modules/RenderableDescription.hpp"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "modules/DescriptionKeys.hpp"
#include "modules/FontName.hpp"
#include "modules/RenderableKinds.hpp"
#include "modules/ScriptArrays.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Velmoradin::Scripting {
namespace {

using Orvek::Renderable;
using Type = Renderable::Type;

constexpr const char* FontKey = "Renderable description \"font\"";

// The keys each kind reads besides the common ones, for the unknown-key warnings.
void warnUnknownRenderableKeys(const qjs::Value& d, const std::string& type) {
    using Module::DescriptionKeys::warnUnknownKeys;
    const std::initializer_list<const char*> common = {
        "type",    "position",        "rotation",    "scale",  "layer", "material", "receivesLight", "normalTexture",
        "texture", "textureSemantic", "textureLoad", "shader", "font"};
    struct Kind {
        const char* type;
        const char* what;
        std::initializer_list<const char*> keys;
    };
    // A key that a reader starts to use must also be added to its row, or descriptions giving it
    // draw a warning. The polyline and pointLight rows hold both spellings of colour because their
    // readers take either.
    static const Kind kinds[] = {
        {"tiles", "tiles renderable", {"size", "textureSize", "mapSize", "tileData"}},
        {"sprite", "sprite renderable", {"frames"}},
        {"panel", "panel renderable", {"mode", "frames"}},
        {"box", "box renderable", {"aabb", "colour", "cornerRadius", "inset", "cornerResolution"}},
        {"circle", "circle renderable", {"aabb", "colour", "resolution", "inset", "start", "end"}},
        {"text", "text renderable", {"string", "size", "colour", "justify"}},
        {"mesh", "mesh renderable", {"geometry", "vertex", "indices"}},
        {"polyline", "polyline renderable", {"points", "width", "colour", "color", "widthSpace"}},
        {"pointLight", "pointLight renderable", {"radius", "height", "intensity", "colour", "color", "offset"}},
        {"particles", "particles renderable",
         {"config", "frames", "frameMode", "frame", "channel", "main", "emission", "shape", "motion", "appearance"}},
    };
    for (const Kind& kind : kinds) {
        if (type == kind.type) return warnUnknownKeys(d, common, kind.what, "", kind.keys);
    }
    warnUnknownKeys(d, common, "renderable");
}

// Types are compared exactly, so "Box" matches no reader. An unknown type is no error: it yields a
// renderable of Type::None that still receives the common keys. The warnings come first, so they
// appear even when the reader then throws.
std::shared_ptr<Renderable> kindOf(const qjs::Value& d) {
    const std::string type = d.get("type").toString();
    warnUnknownRenderableKeys(d, type);
    if (type == "tiles") return Kinds::tiles(d);
    if (type == "sprite") return Kinds::sprite(d);
    if (type == "panel") return Kinds::panel(d);
    if (type == "box") return Kinds::box(d);
    if (type == "circle") return Kinds::circle(d);
    if (type == "text") return Kinds::text(d);
    if (type == "mesh") return Kinds::mesh(d);
    if (type == "polyline") return Kinds::polyline(d);
    if (type == "pointLight") return Kinds::pointLight(d);
    if (type == "particles") return Kinds::particles(d);
    return std::make_shared<Renderable>(Type::None);
}

// Runs only for descriptions without a `material`. `normalTexture` is read here only after
// lighting has been switched on, so without a truthy `receivesLight` it has no effect.
void readLighting(const qjs::Value& d, Renderable& r) {
    if (!hasProperty(d, "receivesLight") || !d.get("receivesLight").truthy()) return;
    if (r.getType() == Type::ParticleEmitter || r.getType() == Type::PointLight) {
        throw std::runtime_error(ReceivesLightUnsupported);
    }
    if (hasProperty(d, "shader") && d.get("shader").truthy()) throw std::runtime_error(ReceivesLightWithShader);
    r.receivesLight = true;
    if (hasProperty(d, "normalTexture")) r.materialNormalTexturePath = d.get("normalTexture").toString();
}

void readShader(const qjs::Value& shader, Renderable& r) {
    const auto path = [&](const char* key) {
        const qjs::Value value = shader.get(key);
        return value.truthy() ? value.toString() : std::string();
    };
    std::string vertex = path("vert");
    std::string fragment = path("frag");
    // Half a pair is ignored without an error, blend mode included, so the two paths are stored
    // together or not at all.
    if (vertex.empty() || fragment.empty()) return;
    r.shaderVertexPath = std::move(vertex);
    r.shaderFragmentPath = std::move(fragment);
    const qjs::Value blend = shader.get("blend");
    // `blend` wins over `blendMode`, but a `blend` of 0 is not truthy, so `blendMode` is then read
    // instead.
    r.shaderBlendMode = blendModeFromValue(blend.truthy() ? blend : shader.get("blendMode"));
}

void readCommonKeys(const qjs::Value& d, Renderable& r) {
    // Added, not assigned, because a point light may already carry its own `offset`: offset {2, 3}
    // with position {10, 0} ends at {12, 3}.
    if (hasProperty(d, "position")) r.offset = r.offset + d.get("position").as<Point>();
    // The key is in degrees: 90 becomes about 1.5708 radians.
    if (hasProperty(d, "rotation")) r.offsetRotation = Angle(static_cast<double>(d.get("rotation").as<float>()) / DegreesPerRadian);
    if (const qjs::Value scale = d.get("scale"); scale.truthy()) r.setScale(scale.as<Point>());
    // Read without a presence test: a missing key is undefined, which converts to layer 0.
    r.layer = d.get("layer").as<std::int32_t>();
    // Presence decides, not truthiness: even a null `material` goes to the material reader, and
    // `receivesLight` is then not looked at here.
    if (hasProperty(d, "material")) {
        Kinds::material(d, r);
    } else {
        readLighting(d, r);
    }
    if (const qjs::Value texture = d.get("texture"); texture.truthy() && r.getType() != Type::ParticleEmitter) {
        r.materialTexturePath = texture.toString();
        qjs::Value semantic = d.get("textureSemantic");
        if (!semantic.truthy()) semantic = d.get("textureLoad");
        if (semantic.truthy()) r.materialTextureSemantic = textureSemanticFromValue(semantic);
    }
    if (const qjs::Value shader = d.get("shader"); shader.truthy()) readShader(shader, r);
    if (const qjs::Value font = d.get("font"); font.truthy()) r.fontPath = checkedFontName(font.toString(), FontKey);
}

}  // namespace

std::shared_ptr<Renderable> createRenderable(const qjs::Value& description) {
    std::shared_ptr<Renderable> renderable = kindOf(description);
    readCommonKeys(description, *renderable);
    return renderable;
}

bool hasProperty(const qjs::Value& object, const char* name) { return Module::ScriptArrays::hasProperty(object, name); }

// "Data-Linear_No Premul" becomes "datalinearnopremul", so callers compare against one spelling
// only.
std::string normalizeRenderOption(std::string word) {
    std::string out;
    out.reserve(word.size());
    for (const char c : word) {
        // The cast to unsigned char is needed because the <cctype> functions are undefined for
        // negative values, which bytes of UTF-8 text can be where char is signed.
        if (c == '-' || c == '_' || std::isspace(static_cast<unsigned char>(c))) continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

int textureSemanticFromValue(const qjs::Value& value) {
    // The conversion truncates, so 1.9 also counts as 1.
    if (value.isNumber()) return value.as<std::int32_t>() == 1 ? 1 : 0;
    if (!value.isString()) return 0;
    const std::string word = normalizeRenderOption(value.toString());
    return word == "data" || word == "linear" || word == "datalinear" || word == "datalinearnopremul" ? 1 : 0;
}

int blendModeFromValue(const qjs::Value& value) {
    if (value.isNumber()) {
        const std::int32_t mode = value.as<std::int32_t>();
        return mode >= 1 && mode <= 3 ? mode : 0;
    }
    if (!value.isString()) return 0;
    return Module::UserInterfaceInternal::readBlendMode(value, 0);
}

bool readPolylineColour(const qjs::Value& value, glm::vec4& out) {
    return Module::UserInterfaceInternal::readColour(value, out);
}

}  // namespace Velmoradin::Scripting
