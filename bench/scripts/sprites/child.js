// The board of the sprite benchmark: the sprites of scene.js, an entity carrying at most
// 1,000 of them in its renderable slots, each slot animated along its sprite's path. The
// animation composes inside the renderable's own transform, so the renderables themselves
// sit at the entity's origin and the key frames alone place them. Tells the host when every
// animation runs, with the wall time each one started.
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';
import { PerEntity, Size, sprites } from './scene.js';

const description = (s) => ({
    type: 'sprite', texture: s.texture,
    frames: [{ size: { x: Size, y: Size }, aabb: { min: { x: 0, y: 0 }, max: { x: 32, y: 32 } } }],
});

const frame = (s, time, position, looping) => {
    const key = { time, position };
    if (looping) key.looping = true;
    if (s.rotation) key.rotation = s.rotation;
    return key;
};

const fill = async (list) => {
    const starts = new Array(list.length);
    for (let first = 0; first < list.length; first += PerEntity) {
        const group = list.slice(first, first + PerEntity);
        const id = await Sim.spawn({ renderable: group.map(description) });
        await Promise.all(group.map(async (s, slot) => {
            const animation = await Entity.addAnimation(id, slot, [
                frame(s, 0, s.from, false),
                frame(s, s.period / 2, s.to, false),
                frame(s, s.period, s.from, true),
            ]);
            const before = Date.now();
            await Entity.startAnimation(id, slot, animation);
            starts[first + slot] = (before + Date.now()) / 2;
        }));
    }
    return starts;
};

export default function (args) {
    const list = Array.isArray(args) ? args : [args];
    const [count = 1000, textures = 1, rotated = 0] = list.map(Number);
    setTimeout(() => fill(sprites(count, textures, rotated !== 0)).then(
        (starts) => Board.postHost('spritesReady', { starts }),
        (e) => Board.postHost('spritesReady', { error: String(e && e.message) })), 0);
}
