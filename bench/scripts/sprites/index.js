// Host of the sprite drawing benchmark: opens an 800x600 window, starts one board on
// child.js that fills it with COUNT moving 32x32 sprites of one texture (none for an
// empty window), lets it run WARMUP seconds, then counts the frames drawn in the next
// SECONDS. The runner (bench/sprites.sh) reads the process's CPU time between the rows
// "bench window begin" and "bench window end frames <n>".
//   velmoradin COUNT WARMUP SECONDS -m bench/scripts/sprites
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as W from 'Velmoradin/Window';
import * as Board from 'Velmoradin/Board';
import * as Profiler from 'Orvek/Profiler';
import { quit } from 'Velmoradin/Simulation';

const pause = (seconds) => new Promise((resolve) => setTimeout(resolve, seconds * 1000));

// The frames composed since the profiler's last reset.
const framesDrawn = () => {
    const row = Profiler.snapshot().counters.find((c) => c.name === 'render.windows');
    return row ? row.calls : 0;
};

export default function (...args) {
    const list = (Array.isArray(args[0]) ? args[0] : args).map(Number);
    const [count = 1000, warmup = 1, seconds = 5] = list;
    on('ready', async () => {
        try {
            const window = await W.window({ width: 800, height: 600, title: 'sprites' });
            if (count > 0) {
                const child = await Board.create();
                await Board.attach(child, window);
                const ready = new Promise((resolve) => on('spritesReady', resolve));
                await Board.start(child, { bootstrap: 'child.js', args: [String(count)] });
                const answer = await ready;
                if (answer.error) throw new Error(answer.error);
            }
            await pause(warmup);
            Profiler.reset();
            Profiler.setEnabled(true);
            info('bench window begin');
            await pause(seconds);
            info('bench window end frames ' + framesDrawn());
            Profiler.setEnabled(false);
            // The runner reads this process's CPU time when the row arrives: stay until then.
            await pause(1);
        } catch (e) {
            error('bench error: ' + (e && e.message));
        }
        quit();
    });
}
