// Spawns `count` circles in rows of 100, one apart: "mode=await" awaits each spawn before
// the next, "mode=all" issues them all and awaits Promise.all. The time runs from the
// first spawn to the last settlement. With "marks=1" the spawns are framed by the host's
// "spawnWindow" rows, at which the runner switches its instruction count on and off: the
// board asks the host ("spawnWindow") and goes on once it answers ("spawnWindowGo").
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import { boardScene, circle, report, stepsOf } from './common.js';

const windowEdge = (o, edge) => {
    if (!o.marks) return Promise.resolve();
    const answered = new Promise((resolve) => on('spawnWindowGo', resolve));
    Board.postHost('spawnWindow', { edge, mode: o.mode });
    return answered;
};

const at = (i) => circle(-50 + (i % 100) + (Math.floor(i / 100) % 2) * 0.5, -1 - Math.floor(i / 100));

export default boardScene('spawn', async (o) => {
    await stepsOf(3);
    let spawned = 0;
    await windowEdge(o, 'begin');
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
    const ms = Date.now() - started;
    await windowEdge(o, 'end');
    report('spawn', { mode: o.mode, count: spawned, ms });
});
