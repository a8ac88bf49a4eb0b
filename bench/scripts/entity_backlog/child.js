// The measured board: `entities` bodiless entities whose update callback spins for
// `busy_us` microseconds, more than a step's worth together. Once they are registered a
// 1,000 ms timer is set; the row "bench timer" says how late it fired.
import { info } from 'Orvek/Log';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';

const option = (args, key, fallback) => {
    const arg = args.find((a) => String(a).startsWith(key + '='));
    return arg ? Number(arg.slice(key.length + 1)) : fallback;
};

export default function (args) {
    const entities = option(args, 'entities', 100);
    const busyUs = option(args, 'busy_us', 1000);
    setTimeout(async () => {
        // Calibrates the spin: Date.now calls per microsecond.
        let calls = 0;
        const begin = Date.now();
        while (Date.now() - begin < 200) ++calls;
        const spins = Math.max(1, Math.round((calls / 200000) * busyUs));
        const onUpdate = () => {
            for (let i = 0; i < spins; ++i) Date.now();
        };
        const ids = await Promise.all(Array.from({ length: entities }, () => Sim.spawn({})));
        await Promise.all(ids.map((id) => Entity.registerUpdate(id, onUpdate)));
        info('bench callbacks ' + entities + ' x ' + busyUs + ' us registered');
        const set = Date.now();
        setTimeout(() => info('bench timer 1000 ms fired after ' + (Date.now() - set) + ' ms'), 1000);
    }, 0);
}
