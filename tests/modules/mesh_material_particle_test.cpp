// Mesh, material and particle descriptions, and the particle configuration reader of the
// renderable module.
#include <gtest/gtest.h>

#include <sstream>

#include "modules/ParticleDescription.hpp"
#include "modules/ReaderTestSupport.hpp"
#include "modules/RenderableDescription.hpp"
#include "renderables/ParticleEmitter.hpp"

namespace {

using ReaderTest::num;

// Two numbers joined by a comma, each shortened by num, which is why expected texts hold values
// such as 6.28319 and 0.333333. Used for points and also for min/max pairs.
std::string pt(float x, float y) { return num(x) + "," + num(y); }
// The configuration record and the emitter use different point types; both overloads lead to the
// same text, so their expectations look alike.
std::string pt(const PirnUiPoint& p) { return pt(p.x, p.y); }
std::string pt(const glm::vec2& p) { return pt(p.x, p.y); }

// Builds a renderable from the script value and describes its model: the type number, the vertex
// and index counts and the last vertex. When createRenderable refuses the value, nothing is
// returned from here and the expected text is the error, written as 'threw:'.
std::string mesh(qjs::Value v) {
    const auto r = Velmoradin::Scripting::createRenderable(v);
    const vkr::Model& m = r->getModel();
    std::ostringstream out;
    out << "type " << static_cast<int>(r->getType()) << " v" << m.vertices.size() << " i" << m.indices.size();
    // Calling back() on an empty vector is undefined, and a mesh without vertices is a valid
    // description, so the 'last' part is simply left out for it.
    if (!m.vertices.empty()) {
        // The last vertex is the one that goes wrong if the reader steps through the array with a
        // wrong stride, so checking it covers those before it.
        const vkr::Vertex& last = m.vertices.back();
        out << " last " << num(last.position.x) << "," << num(last.position.y) << " a" << num(last.colour.a);
    }
    return out.str();
}

// Lists the material fields of a created renderable in a fixed order. Booleans print as 1 or 0.
// Only the first and last of the four params are shown, enough to see that they were not shifted.
// Paths are separated by bars, so an empty one keeps its place: five empty texture paths read
// '||||' and three empty shader paths '||'.
std::string material(qjs::Value v) {
    const auto r = Velmoradin::Scripting::createRenderable(v);
    std::ostringstream out;
    out << "material " << r->hasMaterial << " lit " << r->receivesLight << " semantic " << r->materialTextureSemantic
        << " rough " << num(r->roughness) << " metal " << num(r->metallic) << " emissive " << num(r->emissiveStrength)
        << " params " << num(r->materialParams.x) << "," << num(r->materialParams.w) << " paths "
        << r->materialTexturePath << "|" << r->materialNormalTexturePath << "|" << r->materialSurfaceTexturePath << "|"
        << r->materialEmissiveTexturePath << "|" << r->materialAuxiliaryTexturePath << " shaders "
        << r->ambientShaderPath << "|" << r->directionalShaderPath << "|" << r->pointShaderPath;
    return out.str();
}

// Prints one curve as its mode followed by the minimum keys and the maximum keys in brackets, each
// key as time,value. A constant 2 reads 'm1 [0,2 1,2] [0,2 1,2]'. The counts decide how many keys
// are read, so a count of zero gives empty brackets. The leading space before the name matters,
// because the cases cut the text at ' size '.
std::string curveText(const char* name, std::int32_t mode, std::uint32_t minCount, const PirnUiParticleCurveKey* minKeys,
                      std::uint32_t maxCount, const PirnUiParticleCurveKey* maxKeys) {
    std::string out = std::string(" ") + name + " m" + std::to_string(mode) + " [";
    // The separator is added before each key but the first, so the brackets have no stray space.
    for (std::uint32_t i = 0; i < minCount; ++i) out += (i ? " " : "") + pt(minKeys[i].time, minKeys[i].value);
    out += "] [";
    for (std::uint32_t i = 0; i < maxCount; ++i) out += (i ? " " : "") + pt(maxKeys[i].time, maxKeys[i].value);
    return out + "]";
}

// The renderable module's record: only the fields a case changes are worth reading, so
// every field is listed compactly in record order.
std::string config(qjs::Value v) {
    // Calls the configuration reader directly, without creating a renderable, so errors seen in
    // these cases come from reading the value.
    const OrvekParticleConfig c = Orvek::ParticleScriptConfig::readParticleConfig(v);
    std::ostringstream out;
    // 'sizes' joins the minimum of the start size with the maximum of the end size, not the two
    // ends of one range. 'shape' shows the shape type and the direction as two numbers around a
    // slash.
    out << "ch " << c.channel << " rate " << num(c.rate) << " seed " << c.seed << " dir " << pt(c.directionVector)
        << " life " << pt(c.lifetime.min, c.lifetime.max) << " speed " << pt(c.speed.min, c.speed.max) << " sizes "
        << pt(c.startSize.min, c.endSize.max) << " accel " << pt(c.acceleration) << " shape " << c.shapeType << "/"
        << c.direction << " size " << pt(c.size) << " arc " << pt(c.arcStart, c.arcAngle) << " jitter "
        << pt(c.velocityJitterMin) << ".." << pt(c.velocityJitterMax) << " noise " << c.noiseEnabled << " s"
        << c.noiseSeed << " o" << c.noiseOctaves << " f" << num(c.noiseFrequency);
    // This puts a second ' size ' into the text, after the one for the shape's size. The curve
    // cases therefore take element 2 of split(' size '); 'sizes' does not count as a match because
    // of its s.
    out << curveText("size", c.sizeOverLifetime.mode, c.sizeOverLifetime.minCount, c.sizeOverLifetime.minKeys,
                     c.sizeOverLifetime.maxCount, c.sizeOverLifetime.maxKeys);
    const PirnUiParticleGradient& g = c.colourOverLifetime;
    out << " colour m" << g.mode << " " << g.minCount << "/" << g.maxCount;
    // Only the minimum keys are listed, each as time:red,alpha. The maximum side appears just as a
    // count, so a case with min [0.5, 0, 0] and max [0, 0, 1] reads '2/2 0:0.5,1 1:0.5,1'.
    for (std::uint32_t i = 0; i < g.minCount; ++i) {
        out << " " << num(g.minKeys[i].time) << ":" << num(g.minKeys[i].colour.x) << "," << num(g.minKeys[i].colour.w);
    }
    return out.str();
}

// Describes an emitter made through createRenderable, with both its simulation settings and its
// visual settings.
std::string emitter(qjs::Value v) {
    const auto r = Velmoradin::Scripting::createRenderable(v);
    // The cast is unchecked, so a case that calls emitter() must use type 'particles'; another
    // type that was accepted would be read as the wrong class.
    auto& e = static_cast<Orvek::ParticleEmitter&>(*r);
    const Orvek::ParticleEmitterConfig c = e.getConfig();
    const Orvek::ParticleVisualConfig visual = e.getVisualConfig();
    std::ostringstream out;
    out << "type " << static_cast<int>(r->getType()) << " running " << e.isRunning() << " rate " << num(c.rate)
        << " life " << pt(c.lifetime) << " dir " << pt(c.direction) << " arc " << num(c.shape.arc) << " octaves "
        << c.noiseOctaves << " colour " << c.colourOverLifetime.enabled;
    // The enabled test is part of the loop condition, so no keys are printed while the colour
    // curve is off, whatever its count holds.
    for (std::uint32_t i = 0; c.colourOverLifetime.enabled && i < c.colourOverLifetime.minCount; ++i) {
        const auto& k = c.colourOverLifetime.minKeys[i];
        out << " " << num(k.time) << ":" << num(k.colour.r) << "," << num(k.colour.a);
    }
    // The quotes make an empty texture name visible in the expected text.
    out << " texture '" << visual.textureAsset << "' frames";
    for (const auto& f : visual.frames) out << " " << pt(f.minX, f.minY) << ".." << pt(f.maxX, f.maxY);
    // The path at the end is the renderable's own material texture path. It stays empty even when
    // a texture is given, because an emitter's texture goes into its visual settings: 'spark.png'
    // shows under texture and path is ''.
    out << " mode " << static_cast<int>(visual.frameMode) << " fps " << visual.frameRate << " path '"
        << r->materialTexturePath << "'";
    return out.str();
}

// GoogleTest constructs a new fixture for each test, so each one starts with its own harness and
// no script variables carry over.
class MeshMaterialParticles : public ::testing::Test {
protected:
    // The names on the left are the functions that the case scripts call; the C++ function beside
    // each one turns its argument into the text that is compared.
    ReaderTest::Harness harness{
        {{"mesh", mesh}, {"material", material}, {"config", config}, {"emitter", emitter}}};
};

// A mesh may be empty, but indices must name vertices it has: with no vertices, even index 0 is
// refused. Vertices come either as a flat array of nine numbers each or as objects with pos or x
// and y, and geometry takes precedence over fields beside it, so the invalid vertex: 5 is never
// reported.
TEST_F(MeshMaterialParticles, MeshGeometry) {
    // The flat case has 18 numbers, hence two vertices, the last at 10,0 with alpha 1; 17 numbers
    // are refused as they leave an incomplete vertex. Index 65537 would become 1 if it were
    // narrowed to 16 bits, and 1 is a valid index in a mesh of three vertices, so the range has to
    // be checked on the full value. The Symbol case shows a conversion error keeping its own type,
    // TypeError.
    harness.expectAll({
        {"mesh({type: 'mesh'})", "type 7 v0 i0"},
        {"mesh({type: 'mesh', geometry: {}})", "type 7 v0 i0"},
        {"mesh({type: 'mesh', vertex: [0,0,0, 1,1,1,1, 0,0, 10,0,0, 1,0,0,1, 1,0], indices: [0, 1, 1]})",
         "type 7 v2 i3 last 10,0 a1"},
        {"mesh({type: 'mesh', geometry: {vertex: [{pos: [1, 2]}, {x: 3, a: 0}]}, vertex: 5})",
         "type 7 v2 i0 last 3,0 a0"},
        // indices name vertices that exist
        {"mesh({type: 'mesh', indices: [0, 1, 2]})", "threw: InternalError: Mesh index 0 points past the mesh's 0 vertices"},
        {"mesh({type: 'mesh', vertex: [{}, {}, {}], indices: [0, 1, 2, 65537]})",
         "threw: InternalError: Mesh index 65537 is outside the 16-bit range 0..65535"},
        {"mesh({type: 'mesh', vertex: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]})",
         "threw: RangeError: vertex flat array length must be a multiple of 9 (x,y,z,r,g,b,a,u,v)"},
        {"mesh({type: 'mesh', vertex: [{}, {}], indices: [0, Symbol()]})",
         "threw: TypeError: cannot convert symbol to number"},
    });
}

// An empty material object is enough to switch the material on with its defaults, such as
// roughness 0.6 and emissive strength 1. Values of the wrong type are refused instead of
// converted: 1 is not a boolean, '0.5' is not a number, and null or an array is not a material
// object.
TEST_F(MeshMaterialParticles, MaterialsAreReadStrictly) {
    // Some cases sit right at a limit. Roughness 1 is accepted and 1.01 is not; emissive strength
    // takes 40 but neither -0.5 nor 1e39. The latter is finite in JavaScript but above the largest
    // float, about 3.4e38, so it has to be refused before it turns into infinity. A conflicting
    // field counts by its presence: textureLoad: undefined is still refused. Params must be
    // exactly four numbers, with three and five both rejected.
    harness.expectAll({
        {"material({type: 'sprite', material: {}})",
         "material 1 lit 1 semantic 2 rough 0.6 metal 0 emissive 1 params 0,0 paths |||| shaders ||"},
        {"material({type: 'mesh', material: {receivesLight: false, texture: 'a.png', normalTexture: 'n.png', "
         "surfaceTexture: 's.png', emissiveTexture: 'e.png', auxiliaryTexture: 'x.png', params: [1, 2, 3, 4], "
         "ambientShader: 'a.spv', directionalShader: 'd.spv', pointShader: 'p.spv', roughness: 1, metallic: 0, "
         "emissiveStrength: 40}})",
         "material 1 lit 0 semantic 2 rough 1 metal 0 emissive 40 params 1,4 paths "
         "a.png|n.png|s.png|e.png|x.png shaders a.spv|d.spv|p.spv"},
        {"material({type: 'box', material: null})", "threw: InternalError: Renderable material must be an object"},
        {"material({type: 'box', material: []})", "threw: InternalError: Renderable material must be an object"},
        {"material({type: 'circle', material: {}})",
         "threw: InternalError: Material requires a box, sprite or mesh renderable"},
        {"material({type: 'box', material: {}, shader: null, texture: 'a.png'})",
         "threw: InternalError: Material conflicts with renderable field: texture"},
        {"material({type: 'box', material: {}, textureLoad: undefined})",
         "threw: InternalError: Material conflicts with renderable field: textureLoad"},
        {"material({type: 'box', material: {receivesLight: 1}})",
         "threw: InternalError: Material receivesLight must be a boolean"},
        {"material({type: 'box', material: {texture: 5}})", "threw: InternalError: Material texture must be a path: texture"},
        {"material({type: 'box', material: {normalTexture: ''}})",
         "threw: InternalError: Material texture path is empty: normalTexture"},
        {"material({type: 'box', material: {params: [1, 2, 3]}})",
         "threw: InternalError: Material params must contain four numbers"},
        {"material({type: 'box', material: {params: [1, 2, 3, 4, 5]}})",
         "threw: InternalError: Material params must contain four numbers"},
        {"material({type: 'box', material: {params: [0, 0, '1', 0]}})",
         "threw: InternalError: Material params must be finite numbers"},
        {"material({type: 'box', material: {params: [0, 0, 1e39, 0]}})",
         "threw: InternalError: Material params must be finite numbers"},
        {"material({type: 'box', material: {ambientShader: ''}})", "threw: InternalError: Material shader path is empty"},
        {"material({type: 'box', material: {pointShader: {}}})", "threw: InternalError: Material shader must be a path"},
        {"material({type: 'box', material: {roughness: 1.01}})",
         "threw: InternalError: Material value out of range: roughness"},
        {"material({type: 'box', material: {emissiveStrength: -0.5}})",
         "threw: InternalError: Material value out of range: emissiveStrength"},
        {"material({type: 'box', material: {emissiveStrength: 1e39}})",
         "threw: InternalError: Material value out of range: emissiveStrength"},
        {"material({type: 'box', material: {metallic: '0.5'}})",
         "threw: InternalError: Material value must be numeric: metallic"},
    });
}

// Mostly shows how absent, partial and competing keys are resolved. Where two keys set the same
// thing one wins: radius 4 replaces the size 10,2 with 4,4, acceleration hides force, and colour
// hides color. A lone min also fills the max for lifetime and velocity jitter, while a size curve
// with only min keeps mode 0 and no maximum keys.
TEST_F(MeshMaterialParticles, ParticleConfigurationOfTheRenderableModule) {
    // The record for an empty object: a lifetime of one, direction 0,-1 and a full turn of arc in
    // radians. It is held in a named string because the first case passes its c_str(), which must
    // stay valid until expectAll returns.
    const std::string defaults =
        "ch 0 rate 0 seed 0 dir 0,-1 life 1,1 speed 0,0 sizes 1,1 accel 0,0 shape 0/0 size 0,0 arc 0,6.28319 jitter "
        "0,0..0,0 noise 0 s0 o1 f0.05 size m0 [] [] colour m0 0/0";
    // Seed -1 wraps to 4294967295 in 32 unsigned bits. Channel names are case-sensitive, so
    // 'Overlay' falls back to 0 while 'overlay' gives 1. The edge flag turns a circle into shape 5
    // but leaves a line at 1. A jitter of 2 spreads to -2..2 on both axes, and an empty noise
    // object switches noise on. Of five size keys the first four are kept, at times 0, 1/3, 2/3
    // and 1. The rate limit includes 1000000 itself; 1000001 and Infinity are refused.
    harness.expectAll({
        {"config({})", defaults.c_str()},
        {"config({channel: 'Overlay', emission: {rate: 0}, main: {seed: -1, lifetime: {min: 2}}})",
         "ch 0 rate 0 seed 4294967295 dir 0,-1 life 2,2 speed 0,0 sizes 1,1 accel 0,0 shape 0/0 size 0,0 arc 0,6.28319 "
         "jitter 0,0..0,0 noise 0 s0 o1 f0.05 size m0 [] [] colour m0 0/0"},
        {"config({channel: 'overlay', shape: {type: 'circle', edge: true, direction: 'clockwise', size: {x: 10, y: 2}, "
         "radius: 4, arc: 3.14}})",
         "ch 1 rate 0 seed 0 dir 0,-1 life 1,1 speed 0,0 sizes 1,1 accel 0,0 shape 5/3 size 4,4 arc 0,3.14 jitter "
         "0,0..0,0 noise 0 s0 o1 f0.05 size m0 [] [] colour m0 0/0"},
        {"config({shape: {type: 'line', edge: true, arc: {start: 1}}, motion: {velocityJitter: 2, acceleration: {x: "
         "1}, force: {x: 9, y: 9}, noise: {}}})",
         "ch 0 rate 0 seed 0 dir 0,-1 life 1,1 speed 0,0 sizes 1,1 accel 1,0 shape 1/0 size 0,0 arc 1,6.28319 jitter "
         "-2,-2..2,2 noise 1 s0 o1 f0.05 size m0 [] [] colour m0 0/0"},
        {"config({shape: {type: 'box-edge', edge: true, arc: {angle: null}}, motion: {velocityJitter: {min: {x: -1, y: "
         "0}}, noise: {enabled: false, seed: 3}}})",
         "ch 0 rate 0 seed 0 dir 0,-1 life 1,1 speed 0,0 sizes 1,1 accel 0,0 shape 3/0 size 0,0 arc 0,6.28319 jitter "
         "-1,0..-1,0 noise 0 s3 o1 f0.05 size m0 [] [] colour m0 0/0"},
        // value readers: constants, min/max, curves of at most four keys spaced evenly
        {"config({appearance: {size: 2}}).split(' size ')[2]", "m1 [0,2 1,2] [0,2 1,2] colour m0 0/0"},
        {"config({appearance: {size: {min: 1, max: 3}}}).split(' size ')[2]", "m1 [0,1 1,1] [0,3 1,3] colour m0 0/0"},
        {"config({appearance: {size: {min: 1}}}).split(' size ')[2]", "m0 [0,1 1,1] [] colour m0 0/0"},
        {"config({appearance: {size: [{value: 1}, {value: 2}, {value: 3}, {value: 4}, {value: 5}]}}).split(' size ')[2]",
         "m1 [0,1 0.333333,2 0.666667,3 1,4] [0,1 0.333333,2 0.666667,3 1,4] colour m0 0/0"},
        {"config({appearance: {size: {keys: [{value: 7}]}}}).split(' size ')[2]", "m1 [0,7] [0,7] colour m0 0/0"},
        // gradients: colours read like every other colour; one the reader refuses is an error
        // naming its key, never a key left out
        {"config({appearance: {colour: [{colour: '#f00'}, {color: [0, 0, 1, 0.5]}]}}).split(' colour ')[1]",
         "m1 2/2 0:1,1 1:0,0.5"},
        {"config({appearance: {colour: [{colour: '#f00'}, {colour: 'nope'}, {color: [0, 0, 1, 0.5]}]}})",
         "threw: InternalError: Invalid colour value for particle key \"appearance.colour[1]\""},
        {"config({appearance: {color: '#zz'}})",
         "threw: InternalError: Invalid colour value for particle key \"appearance.color\""},
        {"config({appearance: {colour: {min: '#f00', max: [{time: 1}]}}})",
         "threw: InternalError: Invalid colour value for particle key \"appearance.colour.max[0]\""},
        {"config({appearance: {colour: {r: 255, g: 0, b: 0}, color: '#00f'}}).split(' colour ')[1]",
         "m1 2/2 0:1,1 1:1,1"},
        // an array of numbers is one colour, an array of colours a gradient
        {"config({appearance: {colour: [1, 0.5, 0, 1]}}).split(' colour ')[1]", "m1 2/2 0:1,1 1:1,1"},
        {"config({appearance: {colour: [255, 128, 0]}}).split(' colour ')[1]", "m1 2/2 0:1,1 1:1,1"},
        {"config({appearance: {colour: [[1, 0, 0], [0, 0, 1, 0.5]]}}).split(' colour ')[1]", "m1 2/2 0:1,1 1:0,0.5"},
        {"config({appearance: {colour: {min: [0.5, 0, 0], max: [0, 0, 1]}}}).split(' colour ')[1]",
         "m1 2/2 0:0.5,1 1:0.5,1"},
        {"config({emission: {rate: Symbol()}})", "threw: TypeError: cannot convert symbol to number"},
        // counts are limited: a million particles a second at most
        {"config({emission: {rate: 1000000}}).split(' seed ')[0]", "ch 0 rate 1e+06"},
        {"config({emission: {rate: 1000001}})", "threw: InternalError: Particle emission rate must be at most 1000000 per second"},
        {"config({emission: {rate: Infinity}})", "threw: InternalError: Particle emission rate must be at most 1000000 per second"},
    });
}

// The emitter reads its settings from config if there is one, so the rate is 50 and not the 9
// beside it; otherwise the description itself serves as the configuration. Its colours follow
// stricter rules than those of the configuration reader tested above: '#ff8000' is an error here
// although hex strings work there, and an object must give more than r.
TEST_F(MeshMaterialParticles, ParticleEmitterDescription) {
    // A red of 2 stays 2, since colours are not scaled or clamped. Frames may be bare min/max
    // boxes or wrapped in aabb, and one without max is refused with its index. The number in frame
    // becomes the frame rate and may not be negative; the unrecognised mode 'Random' leaves mode
    // 0. The sparse array has a length of 2147483648 but no elements, so it must be refused on its
    // length alone, before anything is reserved or read for it.
    harness.expectAll({
        {"emitter({type: 'particles'})",
         "type 9 running 1 rate 0 life 1,1 dir 0,-1 arc 6.28319 octaves 1 colour 0 texture '' frames mode 0 fps 0 path "
         "''"},
        {"emitter({type: 'particles', config: {emission: {rate: 50}}, emission: {rate: 9}, texture: 'spark.png'})",
         "type 9 running 1 rate 50 life 1,1 dir 0,-1 arc 6.28319 octaves 1 colour 0 texture 'spark.png' frames mode 0 "
         "fps 0 path ''"},
        {"emitter({type: 'particles', emission: {rate: 50}, main: {lifetime: 3}})",
         "type 9 running 1 rate 50 life 3,3 dir 0,-1 arc 6.28319 octaves 1 colour 0 texture '' frames mode 0 fps 0 "
         "path ''"},
        {"emitter({type: 'particles', frames: [{min: {x: 0, y: 0}, max: {x: 16, y: 16}}, {aabb: {min: {x: 16, y: 0}, "
         "max: {x: 32, y: 16}}}], frameMode: 'over-lifetime', frame: 12})",
         "type 9 running 1 rate 0 life 1,1 dir 0,-1 arc 6.28319 octaves 1 colour 0 texture '' frames 0,0..16,16 "
         "16,0..32,16 mode 2 fps 12 path ''"},
        {"emitter({type: 'particles', frameMode: 'Random', frame: 3})",
         "type 9 running 1 rate 0 life 1,1 dir 0,-1 arc 6.28319 octaves 1 colour 0 texture '' frames mode 0 fps 3 path "
         "''"},
        // particle colours are taken as they stand (bright keys above 1), but never NaN: a
        // colour the reader refuses is an error naming its key
        {"emitter({type: 'particles', appearance: {colour: [{colour: [2, 0, 0]}, {colour: {r: 0, g: 0, b: 0, a: 0.5}}]}})",
         "type 9 running 1 rate 0 life 1,1 dir 0,-1 arc 6.28319 octaves 1 colour 1 0:2,1 1:0,0.5 texture '' frames mode "
         "0 fps 0 path ''"},
        {"emitter({type: 'particles', appearance: {colour: [{colour: [2, 0, 0]}, {colour: {r: 1}}]}})",
         "threw: InternalError: Invalid colour value for particle key \"appearance.colour[1]\""},
        {"emitter({type: 'particles', appearance: {colour: '#ff8000'}})",
         "threw: InternalError: Invalid colour value for particle key \"appearance.colour\""},
        {"emitter({type: 'particles', appearance: {colour: [2, 0.5, 0]}})",
         "type 9 running 1 rate 0 life 1,1 dir 0,-1 arc 6.28319 octaves 1 colour 1 0:2,1 1:2,1 texture '' frames mode "
         "0 fps 0 path ''"},
        {"emitter({type: 'particles', frames: [{min: {x: 0, y: 0}}]})",
         "threw: TypeError: particles key \"frames[0].max\" must be a point {x, y}, not undefined"},
        {"emitter({type: 'particles', frame: -1})", "threw: InternalError: Particle frame rate must not be negative"},
        {"var sparse = []; sparse.length = 2 ** 31; emitter({type: 'particles', frames: sparse})",
         "threw: RangeError: Array length 2147483648 exceeds the limit of 65536 elements"},
        {"emitter({type: 'particles', receivesLight: true})",
         "threw: InternalError: receivesLight is not supported by this renderable type"},
        {"emitter({type: 'particles', material: {}})",
         "threw: InternalError: Material requires a box, sprite or mesh renderable"},
    });
}

}  // namespace
