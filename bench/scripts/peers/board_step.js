// The physics scene of the step comparison: 2,000 circles 0.9 apart (neighbours overlap
// and push apart) in a box of three edges, no gravity, physics settings {1, 1} (one Box2D
// step of 8 and 3 iterations). The window of steps right after the spawns is marked for
// the runner, which reads the CPU times of the threads at each "window=" row, and for the
// host, which reads the engine's profiler counters at the "stepWindow" messages. The
// runner also reads the resident size at the "mark=" rows before and after the spawns,
// each followed by a pause long enough for it to do so.
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import { boardScene, circle, pause, report, stepNow, stepsOf } from './common.js';

const Spacing = 0.9;
const edge = (x1, y1, x2, y2) => ({ type: 'edge', start: { x: x1, y: y1 }, end: { x: x2, y: y2 }, friction: 0.2 });
const ground = {
    body: { type: 'static', fixture: [edge(-60, 0, 60, 0), edge(-60, 0, -60, -200), edge(60, 0, 60, -200)] },
};
const at = (i) => {
    const row = Math.floor(i / 100);
    return circle(-50 + (i % 100) * Spacing + (row % 2) * 0.5 * Spacing, -1 - row);
};

export default boardScene('step', async (o) => {
    const board = Board.current();
    await Sim.setPhysicsSettings({ velocityIterations: 1, positionIterations: 1 });
    await Sim.spawn(ground);
    await pause(300);
    report('step', { mark: 'bodies_before' });
    await pause(300);
    const spawns = [];
    for (let i = 0; i < o.count; ++i) spawns.push(Sim.spawn(at(i)));
    await Promise.all(spawns);
    await pause(300);
    report('step', { mark: 'bodies_after' });
    await pause(300);

    report('step', { bodies: (await Sim.query({ min: { x: -100, y: -300 }, max: { x: 100, y: 100 } })).length });
    Board.postHost('stepWindow', { edge: 'begin', board });
    const first = await stepNow();
    report('step', { window: 'busy_begin' });
    await stepsOf(o.steps);
    report('step', { window: 'busy_end', steps: (await stepNow()) - first });
    Board.postHost('stepWindow', { edge: 'end', board });
});
