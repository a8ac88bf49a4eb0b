// "Velmoradin/Entity" renderable slots, properties and animations, run by the real
// program on a child board (headless: renderables are changed, not drawn).
#include <gtest/gtest.h>

#include "modules/ModuleTestSupport.hpp"

using ModuleTest::expectChildRows;

// Slots grow by create and replace, keep their indices when one is emptied, and every
// refusal names its reason.
TEST(EntityRenderables, SlotsAndTheirRefusals) {
    // The rows are compared with the script's output, so a new check needs its row at the same
    // place. Replacing index 4 when two slots exist stretches the list to five, leaving 2 and 3 as
    // gaps that reading refuses. Destroying past the end resolves quietly, while reading there is
    // an error. The loop calls replaceRenderable without await, so its catch sees only a refusal
    // thrown at once; a rejected promise would print "queued". Index 1023 must be filled last:
    // createRenderable appends instead of reusing gaps, so the list then counts as 1024 slots
    // though nearly all are empty.
    expectChildRows(R"(
        const id = await Sim.spawn({position: {x: 1, y: 1}});
        await check('create', () => Entity.createRenderable(id, {type: 'box', layer: 3}));
        await check('create again', () => Entity.createRenderable(id, {type: 'circle'}));
        await check('replace past end', () => Entity.replaceRenderable(id, 4, {type: 'box', layer: 7}));
        await check('layers', () => Promise.all([0, 1, 4].map((i) => Entity.getRenderLayer(id, i))));
        await check('gap', () => Entity.getRenderLayer(id, 2));
        await check('destroy', () => Entity.destroyRenderable(id, 0));
        await check('destroyed slot', () => Entity.getRenderLayer(id, 0));
        await check('others keep their index', () => Entity.getRenderLayer(id, 4));
        await check('destroy past end', () => Entity.destroyRenderable(id, 99));
        await check('destroy negative', () => Entity.destroyRenderable(id, -1));
        await check('replace negative', () => Entity.replaceRenderable(id, -1, {type: 'box'}));
        await check('create on idle entry', () => Entity.createRenderable(77, {type: 'box'}));
        await check('replace on idle entry', () => Entity.replaceRenderable(77, 0, {type: 'box'}));
        await check('index -1', () => Entity.getRenderLayer(id, -1));
        await check('idle entity', () => Entity.getRenderLayer(77, 0));
        await check('bad description', () => Entity.createRenderable(id, {type: 'particles', receivesLight: true}));
        const handle = await Entity.getRenderable(id, 1);
        const again = await Entity.getRenderable(id, 1);
        info('handles ' + typeof handle + ' ' + (handle > 0) + ' ' + (again === handle));
        // Slots are bounded as a spawn's renderable list: an index is refused before anything
        // is queued, so no slot list grows towards it.
        for (const index of [1024, 1e8, 2147483647]) {
            try { Entity.replaceRenderable(id, index, {type: 'box'}); info('index ' + index + ' queued'); }
            catch (e) { info('index ' + index + ' ' + describe(e)); }
        }
        await check('last slot', () => Entity.replaceRenderable(id, 1023, {type: 'box', layer: 5}));
        await check('last slot layer', () => Entity.getRenderLayer(id, 1023));
        await check('no slot left', () => Entity.createRenderable(id, {type: 'box'}));
    )",
                    {
                        "info create = 0",
                        "info create again = 1",
                        "info replace past end = undefined",
                        "info layers = [3,0,7]",
                        "info gap ! Error: Renderable index is invalid",
                        "info destroy = undefined",
                        "info destroyed slot ! Error: Renderable index is invalid",
                        "info others keep their index = 7",
                        "info destroy past end = undefined",
                        "info destroy negative ! Error: Renderable index must be non-negative",
                        "info replace negative ! Error: Renderable index must be non-negative",
                        "info create on idle entry ! Error: Entity is not active",
                        "info replace on idle entry ! Error: Entity is not active",
                        "info index -1 ! Error: Renderable index is invalid",
                        "info idle entity ! Error: Entity is not active",
                        "info bad description ! InternalError: receivesLight is not supported by this renderable type",
                        "info handles number true true",
                        "info index 1024 RangeError: Renderable index must be below 1024",
                        "info index 100000000 RangeError: Renderable index must be below 1024",
                        "info index 2147483647 RangeError: Renderable index must be below 1024",
                        "info last slot = undefined",
                        "info last slot layer = 5",
                        "info no slot left ! Error: Entity already has 1024 renderable slots",
                    });
}

// An index is never wrapped to 32 bits: numbers past every slot, and NaN, neither fill nor
// empty slot 0 or 1; a fraction is truncated.
TEST(EntityRenderables, SlotIndicesAreNeverWrapped) {
    // Layers 3 and 4 are the witnesses: a wrapped index would show as layer 9 or as an emptied
    // slot. Cut to 32 bits, 2**32 + 1 and 1 - 2**32 both become 1, while 2**32, 2**53, NaN and the
    // infinities become 0. Too large or NaN, an index is refused by replace but ignored by
    // destroy, as no such slot exists; below zero, both refuse. The fractions come after the
    // layers check because they do change slots: 1.9 truncates to 1, giving layer 8, and -0.5
    // truncates to 0, so it passes the negative test and empties slot 0.
    expectChildRows(R"(
        const id = await Sim.spawn({position: {x: 1, y: 1}});
        await Entity.createRenderable(id, {type: 'box', layer: 3});
        await Entity.createRenderable(id, {type: 'box', layer: 4});
        const indices = {'2**32 + 1': 2 ** 32 + 1, '2**32': 2 ** 32, 'NaN': NaN, 'Infinity': Infinity, '1e308': 1e308,
                         '2**53': 2 ** 53, 'undefined': undefined, '-Infinity': -Infinity, '1 - 2**32': 1 - 2 ** 32};
        for (const [name, index] of Object.entries(indices)) {
            await check('replace ' + name, () => Entity.replaceRenderable(id, index, {type: 'box', layer: 9}));
            await check('destroy ' + name, () => Entity.destroyRenderable(id, index));
        }
        await check('layers', () => Promise.all([0, 1].map((i) => Entity.getRenderLayer(id, i))));
        await check('replace 1.9', () => Entity.replaceRenderable(id, 1.9, {type: 'box', layer: 8}));
        await check('destroy -0.5', () => Entity.destroyRenderable(id, -0.5));
        await check('slot 0', () => Entity.getRenderLayer(id, 0));
        await check('slot 1', () => Entity.getRenderLayer(id, 1));
    )",
                    {
                        "info replace 2**32 + 1 ! RangeError: Renderable index must be below 1024",
                        "info destroy 2**32 + 1 = undefined",
                        "info replace 2**32 ! RangeError: Renderable index must be below 1024",
                        "info destroy 2**32 = undefined",
                        "info replace NaN ! RangeError: Renderable index must be below 1024",
                        "info destroy NaN = undefined",
                        "info replace Infinity ! RangeError: Renderable index must be below 1024",
                        "info destroy Infinity = undefined",
                        "info replace 1e308 ! RangeError: Renderable index must be below 1024",
                        "info destroy 1e308 = undefined",
                        "info replace 2**53 ! RangeError: Renderable index must be below 1024",
                        "info destroy 2**53 = undefined",
                        "info replace undefined ! RangeError: Renderable index must be below 1024",
                        "info destroy undefined = undefined",
                        "info replace -Infinity ! Error: Renderable index must be non-negative",
                        "info destroy -Infinity ! Error: Renderable index must be non-negative",
                        "info replace 1 - 2**32 ! Error: Renderable index must be non-negative",
                        "info destroy 1 - 2**32 ! Error: Renderable index must be non-negative",
                        "info layers = [3,4]",
                        "info replace 1.9 = undefined",
                        "info destroy -0.5 = undefined",
                        "info slot 0 ! Error: Renderable index is invalid",
                        "info slot 1 = 8",
                    });
}

// A handle from getRenderable follows the slot's renderable: asked for again it is the same,
// and once the slot or the entity lets the renderable go it names nothing, so handles asked
// for entity after entity neither pile up nor keep dead renderables alive.
TEST(EntityRenderables, HandlesFollowTheirSlot) {
    // The extra import brings in the calls that take a handle instead of an entity and slot. A
    // release need not be visible at once, so dead() tries setText and steps the simulation up to
    // 400 times, and counts the first rejection as the release; a handle that stays alive gives
    // false and breaks the row. Three requests made together must all equal the first handle.
    // After the replace, the second handle is used once the first is dead, which shows that only
    // the old renderable went. Size 1024.9 is accepted and 1025 is not, so a fraction above the
    // limit does not count.
    expectChildRows(std::string(ModuleTest::EntityImport) + " import * as R from 'Orvek/Renderable';", R"(
        const dead = async (handle) => {
            for (let i = 0; i < 400; ++i) {
                if (await R.setText(handle, 'x').then(() => false, () => true)) return true;
                await steps(1);
            }
            return false;
        };
        const id = await Sim.spawn({});
        const slot = await Entity.createRenderable(id, {type: 'text', string: 'a'});
        const first = await Entity.getRenderable(id, slot);
        const handles = await Promise.all([1, 2, 3].map(() => Entity.getRenderable(id, slot)));
        info('same handle ' + handles.every((h) => h === first));
        await check('through the handle', () => R.setText(first, 'b'));
        // -1 as an unsigned size would ask for a glyph atlas of 2^32 - 1 pixels.
        for (const size of [-1, 0, NaN, 1025]) {
            try { R.setTextSize(first, size); info('size ' + size + ' queued'); }
            catch (e) { info('size ' + size + ' ' + describe(e)); }
        }
        await check('size 1024.9', () => R.setTextSize(first, 1024.9));
        await Entity.replaceRenderable(id, slot, {type: 'text'});
        const second = await Entity.getRenderable(id, slot);
        info('a new renderable, a new handle ' + (second !== first && second > 0));
        info('replaced renderable released ' + await dead(first));
        await check('new one still there', () => R.setText(second, 'c'));
        await Entity.destroyRenderable(id, slot);
        info('destroyed slot released ' + await dead(second));
        const other = await Sim.spawn({});
        await Entity.createRenderable(other, {type: 'text'});
        const third = await Entity.getRenderable(other, 0);
        await Sim.destroy(other);
        info('destroyed entity released ' + await dead(third));
    )",
                    {
                        "info same handle true",
                        "info through the handle = undefined",
                        "info size -1 InternalError: Text size must be from 1 to 1024",
                        "info size 0 InternalError: Text size must be from 1 to 1024",
                        "info size NaN InternalError: Text size must be from 1 to 1024",
                        "info size 1025 InternalError: Text size must be from 1 to 1024",
                        "info size 1024.9 = undefined",
                        "info a new renderable, a new handle true",
                        "info replaced renderable released true",
                        "info new one still there = undefined",
                        "info destroyed slot released true",
                        "info destroyed entity released true",
                    });
}

// Properties by kind: a kind a property does not fit resolves with the neutral value.
TEST(EntityRenderables, PropertiesByKind) {
    // Colours are created from 0 to 1 but read and set from 0 to 255, clamped and rounded: 300
    // gives 255, 127.5 gives 128. A missing channel becomes 255 instead of keeping its old value,
    // so blue goes from 0 to 255. One NaN in an offset zeroes both axes, losing 4.5. Tiles are
    // stored row by row: (2,1) in a map 3 wide is index 1*3+2 = 5, holding 6. Tile ids keep 16
    // bits, so 70000 reads back as 4464 and 65537 as 1. Material params are checked before the
    // renderable, so bad ones are reported even on a plain sprite.
    expectChildRows(R"(
        const id = await Sim.spawn({});
        const box = await Entity.createRenderable(id, {type: 'box', colour: [1, 0, 0, 1]});
        const tiles = await Entity.createRenderable(id, {type: 'tiles', size: {x: 16, y: 16}, textureSize: {x: 64, y: 64},
                                                         mapSize: {x: 3, y: 2}, tileData: [1, 2, 3, 4, 5, 6]});
        const text = await Entity.createRenderable(id, {type: 'text', string: 'a'});
        const sprite = await Entity.createRenderable(id, {type: 'sprite'});
        await check('box colour', () => Entity.getRenderColour(id, box));
        await Entity.setRenderColour(id, box, {r: 300, g: -5});
        await check('clamped colour', () => Entity.getRenderColor(id, box));
        await Entity.setRenderColor(id, box, {r: 127.5, b: 0, a: 255});
        await check('half and a missing channel', () => Entity.getRenderColour(id, box));
        // Another form is refused with the export named, never read as white.
        await check('colour not an object', () => Entity.setRenderColour(id, box, 7));
        await check('colour as a text', () => Entity.setRenderColour(id, box, '#ff0000'));
        await check('colour as an array', () => Entity.setRenderColour(id, box, [255, 0, 0, 255]));
        await check('channel not a number', () => Entity.setRenderColour(id, box, {r: 127.5, g: 'x', b: 0}));
        await check('colour kept', () => Entity.getRenderColour(id, box));
        await check('tile map colour', () => Entity.getRenderColour(id, tiles));
        await Entity.setRenderColour(id, tiles, {r: 0});
        await Entity.setRenderScale(id, box, {x: 2, y: 3});
        await Entity.setRenderOffset(id, box, {x: 4.5, y: NaN});
        await Entity.setRenderLayer(id, box, -2);
        await Entity.setRenderEnabled(id, box, '');
        await check('transform', async () => [await Entity.getRenderScale(id, box), await Entity.getRenderOffset(id, box),
            await Entity.getRenderLayer(id, box), await Entity.getRenderEnabled(id, box)]);
        await Entity.setRenderEnabled(id, box, {});
        await check('enabled by an object', () => Entity.getRenderEnabled(id, box));
        await check('tile', () => Entity.getTile(id, tiles, {x: 2, y: 1}));
        await Entity.setTile(id, tiles, {x: 1.9, y: 0}, 70000);
        await check('map after setTile', () => Entity.getMapData(id, tiles));
        await Entity.setMapData(id, tiles, [9, 8, 7, 6, 5, 65537]);
        await check('map data', () => Entity.getMapData(id, tiles));
        await check('tile coord', () => Entity.getTileCoord(id, tiles, {x: 40, y: 20}));
        await check('sprite tile', () => Entity.getTile(id, sprite, {x: 0, y: 0}));
        await check('text tile coord', () => Entity.getTileCoord(id, text, {x: 5, y: 5}));
        await check('box map data', () => Entity.getMapData(id, box));
        await check('setTile on a sprite', () => Entity.setTile(id, sprite, {x: 0, y: 0}, 3));
        await check('setText on a box', () => Entity.setText(id, box, 'x'));
        await check('setText', () => Entity.setText(id, text, 42));
        await check('box inset on a circle', () => Entity.setRenderBoxInset(id, text, 2));
        await check('setMapData not an array', () => Entity.setMapData(id, tiles, 5));
        await check('material on a plain sprite', () => Entity.setRenderMaterialParams(id, sprite, [1, 2, 3, 4]));
        for (const [label, params] of [['three', [1, 2, 3]], ['string', [1, 2, 3, '4']], ['infinite', [1, 2, 3, Infinity]],
                                       ['not an array', 4]]) {
            await check('material ' + label, () => Entity.setRenderMaterialParams(id, sprite, params));
        }
        await check('material index -1', () => Entity.setRenderMaterialParams(id, -1, [1, 2, 3, 4]));
    )",
                    {
                        "info box colour = {\"r\":255,\"g\":0,\"b\":0,\"a\":255}",
                        "info clamped colour = {\"r\":255,\"g\":0,\"b\":255,\"a\":255}",
                        "info half and a missing channel = {\"r\":128,\"g\":255,\"b\":0,\"a\":255}",
                        "info colour not an object ! RangeError: Invalid colour value for setRenderColour: 7",
                        "info colour as a text ! RangeError: Invalid colour value for setRenderColour: \"#ff0000\"",
                        "info colour as an array ! RangeError: Invalid colour value for setRenderColour: an array",
                        "info channel not a number ! RangeError: Invalid colour value for setRenderColour: an object",
                        "info colour kept = {\"r\":128,\"g\":255,\"b\":0,\"a\":255}",
                        "info tile map colour = {\"r\":255,\"g\":255,\"b\":255,\"a\":255}",
                        "info transform = [{\"x\":2,\"y\":3},{\"x\":0,\"y\":0},-2,false]",
                        "info enabled by an object = true",
                        "info tile = 6",
                        "info map after setTile = [1,4464,3,4,5,6]",
                        "info map data = [9,8,7,6,5,1]",
                        "info tile coord = {\"x\":2,\"y\":1}",
                        "info sprite tile = 0",
                        "info text tile coord = {\"x\":0,\"y\":0}",
                        "info box map data = []",
                        "info setTile on a sprite = undefined",
                        "info setText on a box = undefined",
                        "info setText = undefined",
                        "info box inset on a circle = undefined",
                        "info setMapData not an array ! TypeError: tiles key \"tileData\" must be an array of tile ids, not 5",
                        "info material on a plain sprite ! Error: Renderable has no material",
                        "info material three ! InternalError: Material params must contain four numbers",
                        "info material string ! InternalError: Material params must be finite numbers",
                        "info material infinite ! InternalError: Material params must be finite numbers",
                        "info material not an array ! InternalError: Material params must contain four numbers",
                        "info material index -1 ! InternalError: Renderable index must be non-negative",
                    });
}

// Animations are appended, addressed by index, and refused with the reason.
TEST(EntityRenderables, AnimationExports) {
    // Both appends must come first, since later checks rely on exactly two animations: 0 and 1 are
    // valid and 2 is the first index past the end. The refused additions leave the count alone, or
    // starting 2 would succeed. A value that is not an array is refused with the same message as
    // an empty list. Animation 1 is updated while it plays, so that call must stay between start
    // and stop. The end handler may be a function, a number or null, but its index is still
    // checked. Stopping needs a valid slot but no animation, and slot 9 is refused for its slot
    // index, not its animation ID.
    expectChildRows(R"(
        const id = await Sim.spawn({});
        const slot = await Entity.createRenderable(id, {type: 'box'});
        const frames = [{time: 0, position: {x: 0, y: 0}}, {time: 1, position: {x: 10, y: 0}}];
        await check('first', () => Entity.addAnimation(id, slot, frames));
        await check('second', () => Entity.addAnimation(id, slot, frames));
        await check('empty', () => Entity.addAnimation(id, slot, []));
        await check('not an array', () => Entity.addAnimation(id, slot, 5));
        await check('bad time', () => Entity.addAnimation(id, slot, [{time: 'soon'}]));
        await check('start', () => Entity.startAnimation(id, slot, 1));
        await check('start -1', () => Entity.startAnimation(id, slot, -1));
        await check('start past end', () => Entity.startAnimation(id, slot, 2));
        await check('update playing', () => Entity.updateAnimation(id, slot, 1, frames));
        await check('update past end', () => Entity.updateAnimation(id, slot, 2, frames));
        await check('update empty', () => Entity.updateAnimation(id, slot, 0, []));
        await check('stop', () => Entity.stopAnimation(id, slot));
        await check('end callback', () => Entity.onAnimationEnd(id, slot, 0, () => {}));
        await check('end number', () => Entity.onAnimationEnd(id, slot, 1, 5));
        await check('end cleared', () => Entity.onAnimationEnd(id, slot, 0, null));
        await check('end past end', () => Entity.onAnimationEnd(id, slot, 2, () => {}));
        const bare = await Entity.createRenderable(id, {type: 'circle'});
        await check('stop without animations', () => Entity.stopAnimation(id, bare));
        await check('no slot', () => Entity.startAnimation(id, 9, 0));
    )",
                    {
                        "info first = 0",
                        "info second = 1",
                        "info empty ! Error: Animation requires at least one keyframe",
                        "info not an array ! Error: Animation requires at least one keyframe",
                        "info bad time ! InternalError: Key frame time must be a finite number",
                        "info start = undefined",
                        "info start -1 ! Error: Animation ID is invalid",
                        "info start past end ! Error: Animation ID is invalid",
                        "info update playing = undefined",
                        "info update past end ! Error: Animation ID is invalid",
                        "info update empty ! Error: Animation requires at least one keyframe",
                        "info stop = undefined",
                        "info end callback = undefined",
                        "info end number = undefined",
                        "info end cleared = undefined",
                        "info end past end ! Error: Animation ID is invalid",
                        "info stop without animations = undefined",
                        "info no slot ! Error: Renderable index is invalid",
                    });
}
