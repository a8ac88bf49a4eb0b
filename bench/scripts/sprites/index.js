// Host of the sprite drawing benchmark: opens an 800x600 window, starts one board on
// child.js that fills it with COUNT moving 32x32 sprites of TEXTURES textures taken in
// turn, turned when ROTATED is 1 (none for an empty window), lets it run WARMUP seconds,
// then counts the frames drawn in the next SECONDS. The runner (bench/sprites.sh) reads
// the process's CPU time between the rows "bench window begin" and
// "bench window end frames <n>".
// With CAPTURE (a file path), the frame just before the window is captured first and its
// PNG stored there (with `Velmoradin/Data`'s `store`), and the row
// "bench capture <path> covered <least> <most>" gives how many window pixels the sprites
// cover by their paths at the moments between the request and the capture's arrival (the
// frame was taken somewhere in between), for the runner to hold against the lit pixels of
// the capture: a scene that draws its sprites elsewhere than the reference draws them fails.
//   velmoradin COUNT WARMUP SECONDS [TEXTURES [ROTATED [CAPTURE]]] -m bench/scripts/sprites
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as W from 'Velmoradin/Window';
import * as Board from 'Velmoradin/Board';
import * as Screenshot from 'Velmoradin/Screenshot';
import * as Image from 'Velmoradin/Image';
import * as Data from 'Velmoradin/Data';
import * as Profiler from 'Orvek/Profiler';
import { quit } from 'Velmoradin/Simulation';
import { coveredPixels, sprites } from './scene.js';

const pause = (seconds) => new Promise((resolve) => setTimeout(resolve, seconds * 1000));

// The frames composed since the profiler's last reset.
const framesDrawn = () => {
    const row = Profiler.snapshot().counters.find((c) => c.name === 'render.windows');
    return row ? row.calls : 0;
};

// Captures the next frame into `path` and reports how many pixels the sprites cover then.
const capture = async (window, path, list, starts) => {
    const requested = Date.now();
    await Screenshot.capture(window, { id: 'sprites' });
    const arrived = Date.now();
    const png = await Image.encode(window, { src: '/ram/screenshot/sprites' });
    if (Data.store(path, png) !== 0) throw new Error('cannot store the capture at ' + path);
    const covered = [0, 1, 2, 3, 4].map((k) => coveredPixels(list, starts, requested + ((arrived - requested) * k) / 4));
    info(`bench capture ${path} covered ${Math.min(...covered)} ${Math.max(...covered)}`);
};

export default function (...args) {
    const list = Array.isArray(args[0]) ? args[0] : args;
    const [count = 1000, warmup = 1, seconds = 5, textures = 1, rotated = 0] = list.slice(0, 5).map(Number);
    const capturePath = list[5];
    on('ready', async () => {
        try {
            const window = await W.window({ width: 800, height: 600, title: 'sprites' });
            let starts = [];
            if (count > 0) {
                const child = await Board.create();
                await Board.attach(child, window);
                const ready = new Promise((resolve) => on('spritesReady', resolve));
                await Board.start(child, { bootstrap: 'child.js', args: [String(count), String(textures), String(rotated)] });
                const answer = await ready;
                if (answer.error) throw new Error(answer.error);
                starts = answer.starts;
            }
            await pause(warmup);
            if (capturePath) await capture(window, capturePath, sprites(count, textures, rotated !== 0), starts);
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
