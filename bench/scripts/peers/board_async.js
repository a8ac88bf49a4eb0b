// `count` calls of a trivial async export (whether entity 0 is active: a lookup on the
// engine thread), all issued at once; the time runs from the first call to the last
// settlement. A warm-up round of the same size comes first. Beside it, the same loop of
// plain script promises (made and resolved in script), whose time per promise is what
// QuickJS itself costs: the difference per call is this runtime's share. With "marks=1"
// and "mode=native" or "mode=plain", after the warm-up rounds only that kind's round runs,
// framed by the host's "asyncWindow" rows, at which the runner switches its instruction
// count on and off.
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import { boardScene, report, stepsOf } from './common.js';

const round = async (count, make) => {
    const calls = new Array(count);
    const started = Date.now();
    for (let i = 0; i < count; ++i) calls[i] = make();
    await Promise.all(calls);
    return Date.now() - started;
};

const windowEdge = (edge, mode) => {
    const answered = new Promise((resolve) => on('asyncWindowGo', resolve));
    Board.postHost('asyncWindow', { edge, mode });
    return answered;
};

export default boardScene('async', async (o) => {
    await stepsOf(3);
    const native = () => Sim.isActive(0);
    const plain = () => new Promise((resolve) => resolve(false));
    await round(o.count, native);
    await round(o.count, plain);
    if (o.marks) {
        await windowEdge('begin', o.mode);
        const ms = await round(o.count, o.mode === 'plain' ? plain : native);
        await windowEdge('end', o.mode);
        report('async', { mode: o.mode, count: o.count, ms });
        return;
    }
    const ms = await round(o.count, native);
    const plainMs = await round(o.count, plain);
    report('async', { export: 'isActive', count: o.count, ms, plain_ms: plainMs,
                      share_us: ((ms - plainMs) * 1000 / o.count).toFixed(3) });
});
