// Spawns `count` circles in rows of 100, one apart: "mode=await" awaits each spawn before
// the next, "mode=all" issues them all and awaits Promise.all. The time runs from the
// first spawn to the last settlement.
import * as Sim from 'Velmoradin/Simulation';
import { boardScene, circle, report, stepsOf } from './common.js';

const at = (i) => circle(-50 + (i % 100) + (Math.floor(i / 100) % 2) * 0.5, -1 - Math.floor(i / 100));

export default boardScene('spawn', async (o) => {
    await stepsOf(3);
    let spawned = 0;
    const started = Date.now();
    if (o.mode === 'all') {
        const spawns = [];
        for (let i = 0; i < o.count; ++i) spawns.push(Sim.spawn(at(i)));
        spawned = (await Promise.all(spawns)).length;
    } else {
        for (let i = 0; i < o.count; ++i) {
            await Sim.spawn(at(i));
            ++spawned;
        }
    }
    report('spawn', { mode: o.mode, count: spawned, ms: Date.now() - started });
});
