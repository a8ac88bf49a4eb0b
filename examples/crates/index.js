// Crates: a small game. Walk the blue player with the arrow keys, push the crates around
// and collect the coins; the score shows at the top left and "Restart" starts over. The
// world runs on a board of its own (world.js); this host script owns the window, the
// keyboard and the interface.
//
//   velmoradin -m examples/crates                  play in a window
//   velmoradin --headless -m examples/crates       a scripted run that logs what happens
//   velmoradin capture -m examples/crates          capture the window, walk, capture, quit
// @ts-check
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import { quit, isHeadless } from 'Velmoradin/Simulation';
import * as W from 'Velmoradin/Window';
import * as UI from 'Orvek/UserInterface';
import * as S from 'Velmoradin/Screenshot';
import * as I from 'Velmoradin/Image';

// Key codes name physical keys (the same on every layout); docs/reference/Window.md lists them.
// Texts name their font: a font file of the game's folder, or a font installed on the system.
const Font = 'DejaVu Sans';

const Arrows = new Map([[71, { x: -1, y: 0 }], [72, { x: 1, y: 0 }], [73, { x: 0, y: -1 }], [74, { x: 0, y: 1 }]]);

/**
 * Tells the world which way the arrow keys held point.
 * @param {number} world
 * @param {Set<number>} held
 */
function steer(world, held) {
    const direction = { x: 0, y: 0 };
    for (const key of held) {
        const arrow = Arrows.get(key);
        if (arrow) { direction.x += arrow.x; direction.y += arrow.y; }
    }
    Board.post(world, 'steer', direction);
}

/**
 * The interface: the score and a restart button along the top of the window.
 * @param {number} window
 * @param {() => void} onRestart
 * @returns {Promise<(score: number) => Promise<unknown>>} sets the score shown
 */
async function buildInterface(window, onRestart) {
    // Interface units are window pixels here; by default they follow a 1920 x 1080 design
    // size scaled to the window.
    await W.setUiScaling(window, { mode: 'fixed' });
    // A root element fills the whole window (its own size and position are not read); its
    // layout places the children.
    const root = await UI.createElement(window, {
        layout: { type: 'row', gap: 16, padding: { t: 12, l: 12, r: 12, b: 12 } },
        child: [
            { id: 'score', item: { size: { x: 180, y: 40 } },
              renderable: { type: 'text', string: 'Score: 0', size: 28, colour: '#ffffff', font: Font } },
            // onActivate is the click (press and release on the button); onPress would
            // fire at both the start and the end of the press.
            { id: 'restart', item: { size: { x: 140, y: 40 } }, contentAlign: 'fill',
              renderable: { type: 'box', colour: '#2f8f46', cornerRadius: 6 },
              onActivate: () => onRestart(),
              layout: { type: 'row', padding: { t: 6, l: 22, r: 0, b: 0 } },
              child: [{ item: { size: { x: 110, y: 28 } },
                        renderable: { type: 'text', string: 'Restart', size: 24, colour: '#ffffff', font: Font } }] },
        ],
    });
    await UI.attachRoot(window, root);
    const score = await UI.getElementById(window, 'score');
    return (value) => UI.setTextString(window, score, 'Score: ' + value);
}

/** @param {string} name @returns {Promise<any>} the next value of the event */
const next = (name) => new Promise((resolve) => on(name, resolve));

/**
 * Holds the right arrow until the world counts the first coin, then lets go. Waits for the
 * world's answer, never for the clock.
 * @param {number} world
 */
async function walkToTheFirstCoin(world) {
    const scored = next('score');
    info('crates: holding the right arrow');
    steer(world, new Set([72]));
    const timer = setTimeout(() => { error('crates: no coin within 20 seconds'); quit(); }, 20000);
    await scored;
    clearTimeout(timer);
    steer(world, new Set());
}

/**
 * Plays by itself: walks right through a crate to the first coin, then restarts.
 * @param {number} world
 */
async function scriptedRun(world) {
    await walkToTheFirstCoin(world);
    const reported = next('report');
    Board.post(world, 'report', {});
    const report = await reported;
    const pushed = report.crates.filter((/** @type {Velmoradin.Point} */ c) => c.x > 3).length;
    info(`crates: the player reached x > 4: ${report.player.x > 4}; crates pushed right: ${pushed}`);
    const restarted = next('restarted');
    Board.post(world, 'restart', {});
    const back = await restarted;
    info(`crates: restarted with score ${back.score}, player at x = ${Math.round(back.player.x)}, y = ${Math.round(back.player.y)}`);
    quit();
}

/**
 * Logs a capture of the window as PNG bytes: "<label> 137,80,78,...".
 * @param {number} window
 * @param {string} label
 */
async function logCapture(window, label) {
    // A capture is of a presented frame: the first one settles what was already queued.
    await S.capture(window, { id: label + '-settle' });
    await S.capture(window, { id: label });
    const png = await I.encode(window, { src: '/ram/screenshot/' + label });
    info(label + ' ' + Array.from(png).join(','));
}

/** @param {string[]} args */
export default function (args) {
    // Everything starts from the engine's "ready" event, so this function returns at once: a
    // default export still pending after 10 seconds stops the program, and opening a window
    // can take a while on a busy machine.
    on('ready', () => play(args).catch((e) => { error('crates: ' + e.message); quit(); }));
}

/** @param {string[]} args */
async function play(args) {
    const headless = await isHeadless();
    const capture = args.includes('capture');
    const world = await Board.create();
    const built = new Promise((resolve) => on('built', resolve));
    let score = 0;
    /** @type {(score: number) => Promise<unknown>} */
    let showScore = async () => undefined;
    on('score', (/** @type {{score: number, coinsLeft: number}} */ message) => {
        score = message.score;
        info(`crates: picked up a coin, score ${score} (${message.coinsLeft} left)`);
        showScore(score).catch((e) => info('crates: ' + e.message));
    });
    on('restarted', () => {
        score = 0;
        info('crates: restarted');
        showScore(score).catch((e) => info('crates: ' + e.message));
    });
    if (headless) {
        await Board.start(world, { bootstrap: 'world.js', args: [] });
        built.then(() => scriptedRun(world));
        return;
    }

    // The window first: the world's textures load through the renderer of its window.
    const window = await W.window({ width: 800, height: 600, title: 'Crates' });
    await Board.attach(world, window);
    await Board.start(world, { bootstrap: 'world.js', args: ['follow'] });
    showScore = await buildInterface(window, () => Board.post(world, 'restart', {}));
    const held = new Set();
    on('keyDown', (/** @type {{key: number}} */ e) => { if (Arrows.has(e.key)) { held.add(e.key); steer(world, held); } });
    on('keyUp', (/** @type {{key: number}} */ e) => { if (held.delete(e.key)) steer(world, held); });
    on('closed', () => quit());
    info('crates: window open; arrow keys walk, the button restarts');
    if (capture) {
        // The world as it starts, then after a walk to the first coin (the camera follows).
        built.then(async () => {
            await logCapture(window, 'capture');
            await walkToTheFirstCoin(world);
            // The player coasts for a step after the key is let go: the capture waits until
            // it stands still with the camera on it.
            const settled = next('settled');
            Board.post(world, 'settle', {});
            await settled;
            await logCapture(window, 'walked');
            quit();
        });
    }
}
