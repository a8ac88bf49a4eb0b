// The measured board: 2,000 bodiless entities, a window of steps without callbacks, then
// the same entities each with an update callback registered from script (a counter, no
// answer, so it runs at every update), a window of steps with them, and a long run that
// samples the resident memory. Rows starting "bench" carry the figures; the runner reads
// the process CPU time at "bench window begin/end" and the memory at "bench rss".
import { info } from 'Orvek/Log';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';

const Entities = 2000;
const Steps = 300;
const LongSteps = 3000;
const RssEvery = 500;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const stepNow = async () => (await Sim.getClock()).physicsStep;
const stepsOf = async (n) => {
    const target = (await stepNow()) + n;
    while ((await stepNow()) < target) await pause(2);
};

const window = async (label, n) => {
    const first = await stepNow();
    info('bench window begin ' + label);
    await stepsOf(n);
    info('bench window end ' + label);
    info('bench ' + label + ' steps ' + ((await stepNow()) - first));
};

let calls = 0;
const onUpdate = () => { calls += 1; };

const run = async () => {
    const ids = await Promise.all(Array.from({ length: Entities }, () => Sim.spawn({})));
    await stepsOf(5);
    await window('idle', Steps);

    await Promise.all(ids.map((id) => Entity.registerUpdate(id, onUpdate)));
    await stepsOf(5);
    const before = calls;
    await window('busy', Steps);
    info('bench calls per step ' + ((calls - before) / Steps).toFixed(1));

    // The callback's own cost, called directly the same number of times.
    const started = Date.now();
    for (let i = 0; i < Entities * Steps; ++i) onUpdate();
    info('bench own work us per call ' + (((Date.now() - started) * 1000) / (Entities * Steps)).toFixed(3));

    for (let done = 0; done < LongSteps; done += RssEvery) {
        info('bench rss at step ' + done);
        await stepsOf(RssEvery);
    }
    info('bench rss at step ' + LongSteps);
    Board.postHost('done', {});
};

export default function () { setTimeout(run, 0); }
