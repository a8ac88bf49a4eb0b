// The measured board: an idle window of steps, 5,000 spawns of a dynamic circle body,
// then 300 steps with them. Rows starting "bench" carry the figures; the runner reads
// the process CPU time when "bench window begin/end" appear.
import { info } from 'Orvek/Log';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';

const Entities = 5000;
const Steps = 300;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const stepNow = async () => (await Sim.getClock()).physicsStep;
const stepsOf = async (n) => {
    const target = (await stepNow()) + n;
    while ((await stepNow()) < target) await pause(2);
};

// A window of n steps; the runner samples CPU time at its two rows.
const window = async (label, n) => {
    const first = await stepNow();
    const started = Date.now();
    info('bench window begin ' + label);
    await stepsOf(n);
    info('bench window end ' + label);
    const steps = (await stepNow()) - first;
    info('bench ' + label + ' steps ' + steps + ' wall ms ' + (Date.now() - started));
};

const run = async (spacing) => {
    await stepsOf(5);
    await window('idle', Steps);

    const columns = Math.ceil(Math.sqrt(Entities));
    const started = Date.now();
    const spawns = [];
    for (let i = 0; i < Entities; ++i) {
        const position = { x: (i % columns) * spacing, y: Math.floor(i / columns) * spacing };
        spawns.push(Sim.spawn({ body: { type: 'dynamic', fixture: { type: 'circle', radius: 0.5 } }, position }));
    }
    const ids = await Promise.all(spawns);
    const elapsed = Date.now() - started;
    info('bench spawn count ' + ids.length + ' ms ' + elapsed + ' per second ' + Math.round(ids.length / (elapsed / 1000)));
    const all = await Sim.query({ min: { x: -1, y: -1 }, max: { x: columns * spacing + 1, y: columns * spacing + 1 } });
    info('bench found ' + all.length);

    await window('busy', Steps);
    Board.postHost('done', {});
};

export default function (args) {
    const spacing = Number(String((args || [])[0] || 'spacing=0.9').split('=')[1]) || 0.9;
    setTimeout(() => run(spacing), 0);
}
