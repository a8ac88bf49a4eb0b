// The bundled example: the host script starts a child board and trades a few messages
// with it. With a display it opens a window showing the child board's moving bodies and
// runs until the window is closed (or logs an error and quits, status 0, when the window
// cannot open);
// headless it quits by itself after a few seconds.
// With the argument "capture" it stops the bodies once they show, captures the window, logs
// the capture as PNG bytes and where each body is, and quits.
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import { quit, isHeadless } from 'Velmoradin/Simulation';
import * as W from 'Velmoradin/Window';
import * as S from 'Velmoradin/Screenshot';
import * as I from 'Velmoradin/Image';

/**
 * @param {number} child
 * @param {boolean} capture
 * @param {Promise<unknown>} bodiesShown
 */
async function showWindow(child, capture, bodiesShown) {
    let window;
    try {
        window = await W.window({ width: 800, height: 600, title: 'Velmoradin example' });
    } catch (e) {
        // The only window: nothing would be shown, so there is no point in running on.
        error('the window cannot open: ' + (e instanceof Error ? e.message : String(e)));
        quit();
        return;
    }
    await Board.attach(child, window);
    on('closed', () => quit());
    if (!capture) return;
    await bodiesShown;
    // The bodies stop for the capture, which then shows them where they are said to be.
    /** @type {Promise<{positions: {x: number, y: number}[]}>} */
    const frozen = new Promise((resolve) => on('frozen', resolve));
    Board.post(child, 'freeze', {});
    const { positions } = await frozen;
    await S.capture(window, { id: 'settle' });
    await S.capture(window, { id: 'example' });
    const png = await I.encode(window, { src: '/ram/screenshot/example' });
    info('capture ' + Array.from(png).join(','));
    positions.forEach((p, i) => info(`body ${i} at ${JSON.stringify(p)}`));
    quit();
}

/** @param {string[]} args */
export default async function (args) {
    info('hello from the host script; arguments:', JSON.stringify(args));
    const headless = await isHeadless();
    info('headless:', headless);

    let rounds = 0;
    const child = await Board.create();
    on('pong', (message) => {
        info(`host received pong ${message.count} from board ${message.from}`);
        if (++rounds < 3) {
            Board.post(child, 'ping', { count: message.count + 1 });
        } else if (headless) {
            info('three rounds done; quitting in two seconds');
            setTimeout(async () => {
                await Board.destroy(child);
                info('child board destroyed; goodbye');
                quit();
            }, 2000);
        } else {
            info('three rounds done; close the window to quit');
        }
    });
    on('childReady', (message) => {
        info(`child board ${message.id} is ready`);
        Board.post(child, 'ping', { count: 1 });
    });
    // Heard before the child starts: it may show its bodies before the window is open.
    const bodiesShown = new Promise((resolve) => on('bodiesShown', resolve));
    await Board.start(child, { bootstrap: 'child.js', args: ['from-host'] });
    // Not awaited: the start-up ends with this function, the window lives on.
    if (!headless) showWindow(child, args.includes('capture'), bodiesShown).catch((e) => info('window: ' + e));
}
