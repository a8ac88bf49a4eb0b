// @ts-check
// The board of the falling-boxes example. The world has no gravity and y grows downwards:
// every box is pushed towards positive y on every update, which makes it fall onto the
// static ground. The board pauses while it builds the world, so every run is the same.
import { info } from 'Orvek/Log';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';

const Gravity = 9.8;       // world units per second squared, downwards
const GroundTop = 4.5;     // the ground is 1 unit thick, centred on y = 5
const BoxSize = 1;

/** @param {number} id */
function fallWith(id) {
    // A 1 x 1 box of density 1 weighs 1: the force that gives it the acceleration is
    // mass * Gravity. Forces last one step, so the push is given again on every update;
    // answering 0 asks for the next call as soon as possible.
    return Entity.registerUpdate(id, () => {
        // Not awaited; a push still queued when the board stops is refused with "Runtime
        // is closing", which is of no matter then.
        Entity.addForceToCenter(id, { x: 0, y: Gravity * BoxSize * BoxSize }).catch(() => {});
        return 0;
    });
}

/** @param {number[]} boxes */
async function watch(boxes) {
    let calm = 0;
    const timer = setInterval(async () => {
        let resting = true;
        for (const box of boxes) {
            const velocity = await Entity.getLinearVelocity(box);
            const position = await Entity.getPosition(box);
            const onGround = Math.abs(position.y - (GroundTop - BoxSize / 2)) < 0.05;
            if (!onGround || Math.hypot(velocity.x, velocity.y) > 0.05) resting = false;
        }
        calm = resting ? calm + 1 : 0;
        if (calm < 3) return;
        clearInterval(timer);
        for (const [i, box] of boxes.entries()) {
            const p = await Entity.getPosition(box);
            info(`box ${i + 1} rests on the ground at x = ${Math.round(p.x)}, y = ${Math.round(p.y * 10) / 10}`);
        }
        info(`all ${boxes.length} boxes rest`);
        Board.postHost('done', {});
    }, 200);
}

export default async function () {
    await Sim.setRunState(4);
    await Sim.spawn({
        position: { x: 0, y: GroundTop + 0.5 },
        body: { type: 'static', fixture: { type: 'box', size: { x: 20, y: 1 } } },
    });
    /** @type {number[]} */
    const boxes = [];
    for (let i = 0; i < 5; ++i) {
        boxes.push(await Sim.spawn({
            position: { x: -4 + 2 * i, y: -2 - i },
            body: { type: 'dynamic', fixture: { type: 'box', size: { x: BoxSize, y: BoxSize }, density: 1, friction: 0.6 } },
        }));
    }
    for (const box of boxes) await fallWith(box);
    info(`spawned a ground and ${boxes.length} boxes`);
    await Sim.setRunState(1);
    // Long-running logic starts from a timer: the default export must return.
    watch(boxes);
}
