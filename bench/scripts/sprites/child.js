// The board of the sprite benchmark: COUNT sprites of the 32x32 texture sprite.png, each
// moving back and forth on its own looping path across the 800x600 window (8 x 6 world
// units around (0, 0)). An entity carries at most 1,000 of them in its renderable slots.
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';

const PerEntity = 1000;
const Size = 0.32;  // 32 pixels at 100 pixels per world unit

// A small deterministic generator, so every run draws the same paths.
let seed = 1;
const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
};
const point = () => ({ x: -4 + random() * (8 - Size), y: -3 + random() * (6 - Size) });

const sprite = (position) => ({
    type: 'sprite', texture: '/rom/sprite.png', position,
    frames: [{ size: { x: Size, y: Size }, aabb: { min: { x: 0, y: 0 }, max: { x: 32, y: 32 } } }],
});

const fill = async (count) => {
    for (let first = 0; first < count; first += PerEntity) {
        const paths = [];
        for (let i = first; i < Math.min(count, first + PerEntity); ++i) {
            const from = point();
            paths.push({ from, to: point(), period: 1 + random() * 3 });
        }
        const id = await Sim.spawn({ renderable: paths.map((p) => sprite(p.from)) });
        await Promise.all(paths.map(async (p, slot) => {
            const animation = await Entity.addAnimation(id, slot, [
                { time: 0, position: p.from },
                { time: p.period / 2, position: p.to },
                { time: p.period, position: p.from, looping: true },
            ]);
            await Entity.startAnimation(id, slot, animation);
        }));
    }
};

export default function (args) {
    const count = Number((Array.isArray(args) ? args[0] : args) || 1000);
    setTimeout(() => fill(count).then(
        () => Board.postHost('spritesReady', {}),
        (e) => Board.postHost('spritesReady', { error: String(e && e.message) })), 0);
}
