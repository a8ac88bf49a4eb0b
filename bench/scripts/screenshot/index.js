// Times window captures of an 800x600 window from request to resolved promise, and the
// PNG encoding of one capture from request to resolved promise; prints "bench" rows.
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as W from 'Velmoradin/Window';
import * as S from 'Velmoradin/Screenshot';
import * as I from 'Velmoradin/Image';
import { quit } from 'Velmoradin/Simulation';

const now = () => (globalThis.performance ? performance.now() : Date.now());
const summary = (label, samples) => {
    samples.sort((a, b) => a - b);
    const median = samples[Math.floor(samples.length / 2)];
    info(`bench ${label} median ${median.toFixed(2)} ms, min ${samples[0].toFixed(2)} ms, ` +
         `max ${samples[samples.length - 1].toFixed(2)} ms over ${samples.length}`);
};

export default function (...args) {
    const rounds = Number(args.find((a) => /^\d+$/.test(a)) || 30);
    on('ready', async () => {
        await W.window({ width: 800, height: 600, title: 'capture bench' });
        for (let i = 0; i < 3; ++i) await S.capture(1, { id: 'warm' });
        const capture = [];
        const encode = [];
        for (let i = 0; i < rounds; ++i) {
            const start = now();
            const shot = await S.capture(1, { id: 'bench' });
            capture.push(now() - start);
            const before = now();
            const png = await I.encode(1, { src: shot.texture });
            encode.push(now() - before);
            if (png.length < 8) info('bench error: empty PNG');
        }
        summary('capture 800x600 request to resolved promise', capture);
        summary('encode 800x600 capture to PNG request to resolved promise', encode);
        quit();
    });
}
