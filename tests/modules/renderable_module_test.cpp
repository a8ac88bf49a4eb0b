// "Orvek/Renderable" on a child board (headless), through handles of entity renderables:
// the call pattern, each export group with its results and refusals.
#include <gtest/gtest.h>

#include "modules/ModuleTestSupport.hpp"

namespace {

// Every body in these tests relies on the two aliases. R is the module under test, imported as a
// namespace so that a body can count its exports with Object.keys and pick functions by name, as
// in R[name](text, value). Entity creates the renderables, turns an entity and an index into the
// handle that R takes, and reads state back by entity and index. A setter of R is thus often
// confirmed through the other module instead of through its own getter. Renaming an alias breaks
// the prelude of expectRows as well as the bodies.
constexpr const char* Imports =
    "import * as Entity from 'Velmoradin/Entity'; import * as R from 'Orvek/Renderable';";

// The body runs with `handleOf(description)`: a handle of a new renderable of one entity.
void expectRows(const std::string& body, const std::vector<std::string>& rows) {
    // The prelude comes first so that the body can use owner, handleOf and sync. Each call spawns
    // one owner, and handleOf awaits creation before asking for the handle, so renderables are
    // numbered from 0 in the order the body makes them. Bodies depend on that when they write
    // Entity.getRenderLayer(owner, 0). sync shows whether a call fails at once: a throw prints " !
    // ", while a returned promise prints "a promise" and has its rejection swallowed, so that it
    // does not surface as unhandled. To see how a promise settles, a body uses check instead.
    ModuleTest::expectChildRows(Imports, R"(
        const owner = await Sim.spawn({});
        const handleOf = async (d) => Entity.getRenderable(owner, await Entity.createRenderable(owner, d));
        const sync = (label, f) => {
            try {
                const r = f();
                if (r instanceof Promise) r.catch(() => {});
                info(label + ' returned ' + (r instanceof Promise ? 'a promise' : JSON.stringify(r)));
            }
            catch (e) { info(label + ' ! ' + describe(e)); }
        };
    )" + body, rows);
}

}  // namespace

// The box must stay the first renderable made, because the enabled and layer rows read index 0 of
// the owner. Too few arguments and a null point throw during the call, extra arguments are
// ignored, and a bad handle (0, never issued or negative) only rejects the promise, with one
// general message. The export count is exact, so adding or removing an export of the module means
// changing the 52. setEnabled follows JavaScript truthiness: the string 'false' is not empty and
// so enables, while 0 disables.
TEST(RenderableModule, CallPatternTransformsAndTiles) {
    // Bounds and size are local: they stay 0,0 to 4,2 although scale and offset were changed just
    // before. Tiles are stored row by row, so cell 2,1 of the 3-column map is index 1 * 3 + 2 = 5,
    // which holds 6. Ids keep their low 16 bits: 65537 is stored as 1 and 65536 as 0. A position
    // is divided by the 16-unit tile size and cut down, so 40,20 lies in cell 2,1, and a point
    // without coordinates gives cell 0,0. On a sprite, getMapData answers with an empty list,
    // while getTile and getTileCoord reject.
    expectRows(R"(
        info('exports ' + Object.keys(R).length);
        const box = await handleOf({type: 'box', aabb: {min: {x: 0, y: 0}, max: {x: 4, y: 2}}});
        const tiles = await handleOf({type: 'tiles', size: {x: 16, y: 16}, textureSize: {x: 64, y: 64},
                                      mapSize: {x: 3, y: 2}, tileData: [1, 2, 3, 4, 5, 6]});
        const sprite = await handleOf({type: 'sprite'});
        sync('clearTexture()', () => R.clearTexture());
        sync('setTile(h, cell)', () => R.setTile(tiles, {x: 1, y: 1}));
        sync('null point', () => R.setScale(box, null));
        await check('extra arguments', () => R.clearShader(box, 1, 2));
        for (const [label, h] of [['0', 0], ['never issued', 999999], ['negative', -1]]) {
            await check('handle ' + label, () => R.setLayer(h, 1));
        }
        await R.setScale(box, {x: 2, y: 3});
        await check('scale', () => R.getScale(box));
        await R.setScale(box, {x: 2});
        await check('half a scale', () => R.getScale(box));
        await R.setOffset(box, {x: 1.5, y: -2});
        await check('offset', () => R.getOffset(box));
        await check('bounds', () => R.getBounds(box));
        await check('size', () => R.getSize(box));
        await R.setEnabled(box, 'false');
        await check('enabled by a string', () => Entity.getRenderEnabled(owner, 0));
        await R.setEnabled(box, 0);
        await check('disabled by 0', () => Entity.getRenderEnabled(owner, 0));
        await check('setLayer', () => R.setLayer(box, 4).then(() => Entity.getRenderLayer(owner, 0)));
        await check('getTile', () => R.getTile(tiles, {x: 2, y: 1}));
        await R.setTile(tiles, {x: 2, y: 1}, 65537);
        await check('setTile keeps 16 bits', () => R.getMapData(tiles));
        await check('getTileCoord', () => R.getTileCoord(tiles, {x: 40, y: 20}));
        await check('getTileCoord of NaN', () => R.getTileCoord(tiles, {}));
        await check('getTileCoord on a sprite', () => R.getTileCoord(sprite, {x: 1, y: 1}));
        await check('getTile on a sprite', () => R.getTile(sprite, {x: 0, y: 0}));
        await check('getMapData on a sprite', () => R.getMapData(sprite));
        sync('setMapData not an array', () => R.setMapData(tiles, 3));
        await check('setMapData', () => R.setMapData(tiles, [1, 2, 3, 4, 5, 65536]).then(() => R.getMapData(tiles)));
        await check('setText', () => R.setText(box, 42));
        await check('measureText on a sprite', () => R.measureText(sprite));
    )",
               {
                   "info exports 52",
                   "info clearTexture() ! TypeError: Expected at least 1 arguments but received 0 for clearTexture of \"Orvek/Renderable\"",
                   "info setTile(h, cell) ! TypeError: Expected at least 3 arguments but received 2 for setTile of \"Orvek/Renderable\"",
                   "info null point ! TypeError: cannot read property 'x' of null",
                   "info extra arguments = undefined",
                   "info handle 0 ! Error: Async operation failed",
                   "info handle never issued ! Error: Async operation failed",
                   "info handle negative ! Error: Async operation failed",
                   "info scale = {\"x\":2,\"y\":3}",
                   "info half a scale = {\"x\":0,\"y\":0}",
                   "info offset = {\"x\":1.5,\"y\":-2}",
                   "info bounds = {\"min\":{\"x\":0,\"y\":0},\"max\":{\"x\":4,\"y\":2},\"centre\":{\"x\":2,\"y\":1},"
                   "\"center\":{\"x\":2,\"y\":1},\"size\":{\"x\":4,\"y\":2}}",
                   "info size = {\"x\":4,\"y\":2}",
                   "info enabled by a string = true",
                   "info disabled by 0 = false",
                   "info setLayer = 4",
                   "info getTile = 6",
                   "info setTile keeps 16 bits = [1,2,3,4,5,1]",
                   "info getTileCoord = {\"x\":2,\"y\":1}",
                   "info getTileCoord of NaN = {\"x\":0,\"y\":0}",
                   "info getTileCoord on a sprite ! Error: Async operation failed",
                   "info getTile on a sprite ! Error: Async operation failed",
                   "info getMapData on a sprite = []",
                   "info setMapData not an array ! TypeError: tiles key \"tileData\" must be an array of tile ids, not 3",
                   "info setMapData = [1,2,3,4,5,0]",
                   "info setText ! Error: Async operation failed",
                   "info measureText on a sprite ! Error: Async operation failed",
               });
}

// Most calls are tried on a renderable of the right kind and on a wrong one: the right kind
// resolves, the wrong one rejects with the general message. setTexture is less uniform. On
// particles it resolves to true with 0 as its second argument, on a sprite it reports that window
// 7 was not found, and on text it gives the general failure. Particle frames may be bare {min,
// max} boxes or wrapped in aabb, and the two forms mix in one array. An options object whose
// frames is no array is also accepted, but a frame without max throws during the call.
TEST(RenderableModule, TexturesParticlesFramesAndText) {
    // Three handles of different kinds serve the whole body, so each can act as the wrong kind for
    // the others. addSpriteFrame accepts an empty object, since its keys are optional, but an aabb
    // that is present must be complete: without min it throws during the call instead of
    // rejecting. setText takes the number 42 on text, so the refusal of the same call on a box in
    // the test above is about the kind and not about the value. A burst of -1 particles resolves
    // like any other call. The text setters run from a table, where a new setter needs one entry
    // and its expected rows.
    expectRows(R"(
        const sprite = await handleOf({type: 'sprite'});
        const text = await handleOf({type: 'text', string: 'abc'});
        const particles = await handleOf({type: 'particles'});
        await check('particle texture', () => R.setTexture(particles, 0, 'spark.png'));
        await check('texture without a window', () => R.setTexture(sprite, 7, 'spark.png'));
        await check('texture on text', () => R.setTexture(text, 1, 'spark.png'));
        await check('clearTexture', () => R.clearTexture(sprite));
        await check('setParticleTexture on a sprite', () => R.setParticleTexture(sprite, 'a.png'));
        await check('setParticleTexture', () => R.setParticleTexture(particles, 'a.png'));
        for (const name of ['startParticles', 'stopParticles', 'clearParticles']) {
            await check(name, () => R[name](particles));
            await check(name + ' on text', () => R[name](text));
        }
        await check('burst -1', () => R.burstParticles(particles, -1));
        await check('particle config', () => R.setParticleConfig(particles, {rate: 5, lifetime: {min: 1, max: 2}}));
        await check('particle config on a sprite', () => R.setParticleConfig(sprite, {}));
        await check('particle frames', () => R.setParticleFrames(particles, [{min: {x: 0, y: 0}, max: {x: 16, y: 16}},
            {aabb: {min: {x: 16, y: 0}, max: {x: 32, y: 16}}}]));
        await check('particle frames object', () => R.setParticleFrames(particles, {frames: 'x', frameMode: 'Random', frame: 12}));
        sync('particle frame without max', () => R.setParticleFrames(particles, [{min: {x: 0, y: 0}}]));
        await check('particle frames on text', () => R.setParticleFrames(text, []));
        await check('sprite frame', () => R.addSpriteFrame(sprite, {size: {x: 4, y: 4}, colour: {r: 255, g: 0, b: 0, a: 1}}));
        await check('sprite frame {}', () => R.addSpriteFrame(sprite, {}));
        await check('sprite frame on text', () => R.addSpriteFrame(text, {}));
        sync('sprite frame aabb without min', () => R.addSpriteFrame(sprite, {aabb: {max: {x: 1, y: 1}}}));
        await check('setSpriteFrame', () => R.setSpriteFrame(sprite, 1));
        await check('setSpriteFrame on text', () => R.setSpriteFrame(text, 1));
        for (const [name, value] of [['setTextSize', 20], ['setTextJustify', 1], ['setTextVerticalAlign', 9],
                                     ['setTextLayoutMode', 1], ['setTextMetricsBasis', 1],
                                     ['setTextLetterSpacing', 2], ['setTextLineSpacing', 1.5]]) {
            await check(name, () => R[name](text, value));
            await check(name + ' on a sprite', () => R[name](sprite, value));
        }
        await check('setText', () => R.setText(text, 42));
        await check('font without a window', () => R.setTextFont(text, 9, 'sans'));
    )",
               {
                   "info particle texture = true",
                   "info texture without a window ! Error: Window not found",
                   "info texture on text ! Error: Async operation failed",
                   "info clearTexture = undefined",
                   "info setParticleTexture on a sprite ! Error: Async operation failed",
                   "info setParticleTexture = undefined",
                   "info startParticles = undefined",
                   "info startParticles on text ! Error: Async operation failed",
                   "info stopParticles = undefined",
                   "info stopParticles on text ! Error: Async operation failed",
                   "info clearParticles = undefined",
                   "info clearParticles on text ! Error: Async operation failed",
                   "info burst -1 = undefined",
                   "info particle config = undefined",
                   "info particle config on a sprite ! Error: Async operation failed",
                   "info particle frames = undefined",
                   "info particle frames object = undefined",
                   "info particle frame without max ! TypeError: particles key \"frames[0].max\" must be a point {x, y}, not "
                   "undefined",
                   "info particle frames on text ! Error: Async operation failed",
                   "info sprite frame = undefined",
                   "info sprite frame {} = undefined",
                   "info sprite frame on text ! Error: Async operation failed",
                   "info sprite frame aabb without min ! TypeError: cannot read property 'x' of undefined",
                   "info setSpriteFrame = undefined",
                   "info setSpriteFrame on text ! Error: Async operation failed",
                   "info setTextSize = undefined",
                   "info setTextSize on a sprite ! Error: Async operation failed",
                   "info setTextJustify = undefined",
                   "info setTextVerticalAlign = undefined",
                   "info setTextLayoutMode = undefined",
                   "info setTextMetricsBasis = undefined",
                   "info setTextLetterSpacing = undefined",
                   "info setTextLineSpacing = undefined",
                   "info setTextLineSpacing on a sprite ! Error: Async operation failed",
                   "info setText = undefined",
                   "info font without a window ! Error: Async operation failed",
               });
}

// Every door to particle frames and tile ids: the description, the renderable module and the
// entity module.
TEST(RenderableModule, FrameAndTileErrorsNameTheKeyAndTheValue) {
    // The messages must be the same through each door, and the key path must point at the exact
    // element: a symbol after one good id is tileData[1], a third frame without max is
    // frames[2].max, and a box wrapped in aabb adds that step, as in frames[0].aabb.min. An object
    // with a length is still not an array. Symbols are used because JavaScript cannot convert them
    // to numbers, whereas other odd ids would be coerced. The calls sit in arrow functions so that
    // check makes them itself and can report a throw during the call as well as a rejection.
    expectRows(R"(
        const tiles = await handleOf({type: 'tiles', size: {x: 16, y: 16}, textureSize: {x: 64, y: 64},
                                      mapSize: {x: 2, y: 1}, tileData: [1, 2]});
        const particles = await handleOf({type: 'particles'});
        const tileMap = (tileData) => ({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 1, y: 1},
                                        mapSize: {x: 1, y: 1}, tileData});
        const frame = {min: {x: 0, y: 0}, max: {x: 4, y: 4}};
        const cases = [
            ['setMapData object', () => R.setMapData(tiles, {length: 2})],
            ['setMapData symbol id', () => R.setMapData(tiles, [1, Symbol('id')])],
            ['entity setMapData string', () => Entity.setMapData(owner, 0, 'abc')],
            ['description symbol id', () => Entity.createRenderable(owner, tileMap([Symbol('id')]))],
            ['frames null', () => R.setParticleFrames(particles, [frame, null])],
            ['frames number corner', () => R.setParticleFrames(particles, {frames: [{min: null, max: frame.max}]})],
            ['frames aabb without min', () => R.setParticleFrames(particles, [{aabb: {max: {x: 1, y: 1}}}])],
            ['description frame without max', () => Entity.createRenderable(owner, {type: 'particles',
                frames: [frame, frame, {min: {x: 1, y: 1}}]})],
        ];
        for (const [label, call] of cases) await check(label, call);
    )",
               {
                   "info setMapData object ! TypeError: tiles key \"tileData\" must be an array of tile ids, not an "
                   "object",
                   "info setMapData symbol id ! TypeError: tiles key \"tileData[1]\" must be a tile id (a number), "
                   "not a symbol",
                   "info entity setMapData string ! TypeError: tiles key \"tileData\" must be an array of tile ids, "
                   "not \"abc\"",
                   "info description symbol id ! TypeError: tiles key \"tileData[0]\" must be a tile id (a number), "
                   "not a symbol",
                   "info frames null ! TypeError: particles key \"frames[1]\" must be a frame {min, max} or {aabb: "
                   "{min, max}}, not null",
                   "info frames number corner ! TypeError: particles key \"frames[0].min\" must be a point {x, y}, "
                   "not null",
                   "info frames aabb without min ! TypeError: particles key \"frames[0].aabb.min\" must be a point "
                   "{x, y}, not undefined",
                   "info description frame without max ! TypeError: particles key \"frames[2].max\" must be a point "
                   "{x, y}, not undefined",
               });
}

// One colour, many ways in, read back through the entity module: each export reads the
// value on the scale its reference entry names (a missing channel is full on every scale),
// so the same object gives the same colour wherever the scales agree.
TEST(RenderableModule, ColourScalesAgreeAsDocumented) {
    // The half colour tells the scales apart. setTextColour reads 0 to 1, so 0.5 * 255 = 127.5
    // reads back as 128 and alpha 1 as 255. setRenderColour reads 0 to 255, so 0.5 rounds to 1 and
    // alpha stays 1. A spawn description picks the scale from the values: half is read as units,
    // while a channel of 255 means bytes. All setters write to one renderable, so each is read
    // back before the next runs, and setRenderColour half must come last for the "colour kept"
    // row. addSpriteFrame gets a text handle yet reports the colour, so the colour is read before
    // the kind is checked.
    expectRows(R"(
        const text = await Entity.createRenderable(owner, {type: 'text', string: 'a'});
        const handle = await Entity.getRenderable(owner, text);
        const noRed = {g: 255, b: 255, a: 255};
        const half = {r: 0.5, g: 0, b: 0, a: 1};
        for (const [label, set] of [
            ['setTextColour without red', () => R.setTextColour(handle, noRed)],
            ['setRenderColour without red', () => Entity.setRenderColour(owner, text, noRed)],
            ['setTextColour half', () => R.setTextColour(handle, half)],
            ['setRenderColour half', () => Entity.setRenderColour(owner, text, half)],
        ]) {
            await set();
            await check(label, () => Entity.getRenderColour(owner, text));
        }
        // A form the fixed scales do not take is refused, never read as white.
        await check('setTextColour nothing', () => R.setTextColour(handle, {}));
        await check('setTextColour text', () => R.setTextColour(handle, '#ff0000'));
        await check('setTextColour array', () => R.setTextColour(handle, [1, 0, 0, 1]));
        await check('addSpriteFrame text', () => R.addSpriteFrame(handle, {colour: '#ff0000'}));
        await check('colour kept', () => Entity.getRenderColour(owner, text));
        const spawned = await Sim.spawn({renderable: {type: 'text', string: 'a', colour: half}});
        await check('spawn half', () => Entity.getRenderColour(spawned, 0));
        const bytes = await Sim.spawn({renderable: {type: 'text', string: 'a', colour: {r: 255, g: 0, b: 0}}});
        await check('spawn bytes', () => Entity.getRenderColour(bytes, 0));
    )",
               {
                   "info setTextColour without red = {\"r\":255,\"g\":255,\"b\":255,\"a\":255}",
                   "info setRenderColour without red = {\"r\":255,\"g\":255,\"b\":255,\"a\":255}",
                   "info setTextColour half = {\"r\":128,\"g\":0,\"b\":0,\"a\":255}",
                   "info setRenderColour half = {\"r\":1,\"g\":0,\"b\":0,\"a\":1}",
                   "info setTextColour nothing ! RangeError: Invalid colour value for setTextColour: an object",
                   "info setTextColour text ! RangeError: Invalid colour value for setTextColour: \"#ff0000\"",
                   "info setTextColour array ! RangeError: Invalid colour value for setTextColour: an array",
                   "info addSpriteFrame text ! RangeError: Invalid colour value for addSpriteFrame key \"colour\": "
                   "\"#ff0000\"",
                   "info colour kept = {\"r\":1,\"g\":0,\"b\":0,\"a\":1}",
                   "info spawn half = {\"r\":128,\"g\":0,\"b\":0,\"a\":255}",
                   "info spawn bytes = {\"r\":255,\"g\":0,\"b\":0,\"a\":255}",
               });
}

// The text is made first and the mesh third, since the body reads colours at indices 0 and 2 of
// the owner. Area indices are checked before the colour: the row with both a fraction and a bad
// colour reports the indices. The end 4294967296 is 2^32, one more than 32 bits can hold, and must
// be refused instead of wrapping to 0. Both spellings work on one list: areas added as Colour and
// Color get ids 1 and 2, and deleting 1 leaves 2. Deleting an unknown id answers false without an
// error. Listed colours are arrays in units, so 255 comes back as 1.
TEST(RenderableModule, ColoursShadersAndGeometry) {
    // Each vertex takes nine numbers, so the 27 in triangle make three vertices, and indices may
    // be left out. Dropping the first number leaves 26, which is no multiple of 9 and throws
    // during the call. An empty or null geometry is well formed but has no vertices, so it rejects
    // later with its own message. The wrong kind rejects with a message that names the kind
    // wanted. setPolylinePoints reads a plain object as no points and succeeds, yet a null entry
    // throws while its position is read. A null shader fails the same way, before the window
    // matters.
    expectRows(R"(
        const text = await handleOf({type: 'text', string: 'hello'});
        const sprite = await handleOf({type: 'sprite'});
        const mesh = await handleOf({type: 'mesh'});
        const line = await handleOf({type: 'polyline', points: [{x: 0, y: 0}, {x: 1, y: 1}]});
        await check('text colour', () => R.setTextColour(text, {r: 1, g: 0, b: 0}));
        await check('text colour read back', () => Entity.getRenderColour(owner, 0));
        await check('text colour of a sprite', () => R.setTextColour(sprite, {r: 1, g: 0, b: 0, a: 1}));
        sync('text colour undefined', () => R.setTextColour(text, undefined));
        for (const [label, args] of [['empty range', [0, 0]], ['reversed', [2, 1]], ['negative', [-1, 3]],
                                     ['fraction', [0.5, 3]], ['too far', [0, 4294967296]]]) {
            sync('area ' + label, () => R.addColourArea(text, ...args, '#ffffff'));
        }
        sync('area no colour', () => R.addColourArea(text, 0, 3, 'nothing'));
        sync('area fraction before colour', () => R.addColourArea(text, 0.5, 3, 'nothing'));
        await check('area', () => R.addColourArea(text, 0, 3, {r: 255, g: 0, b: 0, a: 255}));
        await check('area by the other name', () => R.addColorArea(text, 1, 2, '#00ff00'));
        await check('areas', () => R.listColourAreas(text));
        await check('areas of a sprite', () => R.listColorAreas(sprite));
        await check('area of a sprite', () => R.addColourArea(sprite, 0, 3, '#ffffff'));
        await check('delete unknown', () => R.deleteColourArea(text, 12345));
        await check('delete', () => R.deleteColorArea(text, 1));
        await check('areas left', () => R.listColorAreas(text).then((a) => a.map((x) => x.id)));
        await check('shader without a window', () => R.setShader(sprite, 9, {vert: 'a.spv', frag: 'b.spv'}));
        sync('shader of null', () => R.setShader(sprite, 9, null));
        await check('clearShader', () => R.clearShader(sprite));
        await check('shader params', () => R.setShaderParams(sprite, {x: 1, y: 2, z: 3, w: 4}, {x: 0, y: 0, z: 0, w: 0}));
        const triangle = [0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1];
        await check('geometry', () => R.setGeometry(mesh, {vertex: triangle, indices: [0, 1, 2]}));
        await check('mesh geometry', () => R.setMeshGeometry(mesh, {vertex: triangle}));
        sync('26 numbers', () => R.setGeometry(mesh, {vertex: triangle.slice(1)}));
        await check('no vertices', () => R.setGeometry(mesh, {}));
        await check('null geometry', () => R.setMeshGeometry(mesh, null));
        await check('geometry of a sprite', () => R.setGeometry(sprite, {vertex: triangle}));
        await check('mesh colour', () => Entity.getRenderColour(owner, 2));
        await check('polyline', () => R.setPolylinePoints(line, [{x: 0, y: 0},
            {position: {x: 10, y: 0}, width: 2, colour: '#ff0000'}, {x: 20, y: 5, space: 'world'}]));
        await check('polyline of an object', () => R.setPolylinePoints(line, {}));
        await check('polyline of a mesh', () => R.setPolylinePoints(mesh, []));
        sync('polyline entry null', () => R.setPolylinePoints(line, [null]));
    )",
               {
                   "info text colour = undefined",
                   "info text colour read back = {\"r\":255,\"g\":0,\"b\":0,\"a\":255}",
                   "info text colour of a sprite ! Error: Async operation failed",
                   "info text colour undefined ! TypeError: cannot read property 'r' of undefined",
                   "info area empty range ! RangeError: Colour area requires integer indices with 0 <= start < end",
                   "info area reversed ! RangeError: Colour area requires integer indices with 0 <= start < end",
                   "info area negative ! RangeError: Colour area requires integer indices with 0 <= start < end",
                   "info area fraction ! RangeError: Colour area requires integer indices with 0 <= start < end",
                   "info area too far ! RangeError: Colour area requires integer indices with 0 <= start < end",
                   "info area no colour ! RangeError: Invalid colour value",
                   "info area fraction before colour ! RangeError: Colour area requires integer indices with 0 <= start < end",
                   "info area = 1",
                   "info area by the other name = 2",
                   "info areas = [{\"id\":1,\"start\":0,\"end\":3,\"colour\":[1,0,0,1]},{\"id\":2,\"start\":1,\"end\":2,"
                   "\"colour\":[0,1,0,1]}]",
                   "info areas of a sprite ! Error: Renderable is not text",
                   "info area of a sprite ! Error: Renderable is not text",
                   "info delete unknown = false",
                   "info delete = true",
                   "info areas left = [2]",
                   "info shader without a window ! Error: Async operation failed",
                   "info shader of null ! TypeError: cannot read property 'vert' of null",
                   "info clearShader = undefined",
                   "info shader params = undefined",
                   "info geometry = true",
                   "info mesh geometry = true",
                   "info 26 numbers ! RangeError: vertex flat array length must be a multiple of 9 (x,y,z,r,g,b,a,u,v)",
                   "info no vertices ! Error: Mesh geometry requires at least one vertex",
                   "info null geometry ! Error: Mesh geometry requires at least one vertex",
                   "info geometry of a sprite ! Error: Renderable is not a mesh",
                   "info polyline = true",
                   "info polyline of an object = true",
                   "info polyline of a mesh ! Error: Renderable is not a polyline",
                   "info polyline entry null ! TypeError: cannot read property 'position' of null",
               });
}

// Adding and updating treat missing keyframes differently. addAnimation answers with a plain false
// at once, for an empty array and for a non-array alike, so callers must not expect a promise
// there. updateAnimation always hands back a promise here, which then rejects because at least one
// keyframe is needed. Two rows are used for this: sync shows that a promise is returned and
// swallows its rejection, and check shows the reason. An index past the end rejects for
// updateAnimation and onAnimationEnd, but startAnimation with 99 resolves as if it had worked.
TEST(RenderableModule, Animations) {
    // Two successful adds come first, because they return 0 and 1 and the later rows use both
    // indices. The same frames array serves twice, which shows that equal keyframes still make a
    // separate animation. The last row updates animation 1 of renderable 0 through the entity
    // module, which works only if the handle and the entity with its index reach the same list; it
    // therefore has to follow the adds, and the box has to be the owner's first renderable.
    // onAnimationEnd also resolves when given the number 5 in place of a function.
    expectRows(R"(
        const box = await handleOf({type: 'box'});
        const frames = [{time: 0, position: {x: 0, y: 0}}, {time: 1, position: {x: 10, y: 0}}];
        sync('add nothing', () => R.addAnimation(box, []));
        sync('add not an array', () => R.addAnimation(box, {}));
        await check('add', () => R.addAnimation(box, frames));
        await check('add again', () => R.addAnimation(box, frames));
        sync('update nothing', () => R.updateAnimation(box, 0, [], 0));
        await check('update nothing settles', () => R.updateAnimation(box, 0, {}, 0));
        await check('update past end', () => R.updateAnimation(box, 5, frames, 0));
        await check('update', () => R.updateAnimation(box, 1, frames, 0));
        await check('start', () => R.startAnimation(box, 1, 0));
        await check('start past end', () => R.startAnimation(box, 99, 0));
        await check('stop', () => R.stopAnimation(box, 0));
        await check('end callback', () => R.onAnimationEnd(box, 0, () => {}));
        await check('end callback past end', () => R.onAnimationEnd(box, 9, () => {}));
        await check('end number', () => R.onAnimationEnd(box, 1, 5));
        await check('entity sees both', () => Entity.updateAnimation(owner, 0, 1, frames));
    )",
               {
                   "info add nothing returned false",
                   "info add not an array returned false",
                   "info add = 0",
                   "info add again = 1",
                   "info update nothing returned a promise",
                   "info update nothing settles ! Error: Animation requires at least one keyframe",
                   "info update past end ! Error: Async operation failed",
                   "info update = undefined",
                   "info start = undefined",
                   "info start past end = undefined",
                   "info stop = undefined",
                   "info end callback = undefined",
                   "info end callback past end ! Error: Async operation failed",
                   "info end number = undefined",
                   "info entity sees both = undefined",
               });
}
