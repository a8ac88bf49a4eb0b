// `count` calls of a trivial async export (whether entity 0 is active: a lookup on the
// engine thread), all issued at once; the time runs from the first call to the last
// settlement.
import * as Sim from 'Velmoradin/Simulation';
import { boardScene, report, stepsOf } from './common.js';

export default boardScene('async', async (o) => {
    await stepsOf(3);
    const calls = new Array(o.count);
    const started = Date.now();
    for (let i = 0; i < o.count; ++i) calls[i] = Sim.isActive(0);
    await Promise.all(calls);
    report('async', { export: 'isActive', count: o.count, ms: Date.now() - started });
});
