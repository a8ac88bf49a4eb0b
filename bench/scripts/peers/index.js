// Host of the scenes that bench/peers.sh runs. Arguments are "key=value": "scene" picks
// one of the scenes below, the others are its settings. Every figure is printed as a row
// "peers <scene> key=value ...". Where the runner must sample the process from outside
// (CPU time, memory) the scene prints a "mark=..." row and waits until the runner types
// `peersNext()` on standard input; the closing "end" row waits for it too.
import { on } from 'Orvek/Event';
import * as Profiler from 'Orvek/Profiler';
import * as Board from 'Velmoradin/Board';
import { quit } from 'Velmoradin/Simulation';
import { options, pause, report, reportError } from './common.js';

// A reply that arrives before the scene waits for it is kept, so a runner that types its
// replies ahead (as the tests do) is not lost.
let replies = 0;
let waiting = null;
globalThis.peersNext = () => {
    if (!waiting) return void ++replies;
    const resolve = waiting;
    waiting = null;
    resolve();
};
const runnerSampled = () => {
    if (replies === 0) return new Promise((resolve) => (waiting = resolve));
    --replies;
    return Promise.resolve();
};

// Resolves with the payload of the first `name` event from now on.
const eventOnce = (name) => new Promise((resolve) => on(name, resolve));

// Creates and starts a board on a bootstrap; resolves with its id once the bootstrap has
// posted "boardReady" (and hands what it posted to `onReady`).
const startBoard = async (bootstrap, args, onReady) => {
    const board = await Board.create();
    const ready = eventOnce('boardReady' + board);
    await Board.start(board, { bootstrap, args: (args || []).concat(['board=' + board]) });
    const posted = await ready;
    if (onReady) onReady(posted);
    return board;
};

// Boards that do nothing; the runner measures the CPU time of the process between
// "mark=ready" and its reply. With "net=listen" every board's endpoint listens; with
// "net=connect" each board also connects to the one started before it.
const idle = async (o) => {
    let previous = 0;
    for (let i = 0; i < o.boards; ++i) {
        const args = o.net ? ['net=' + o.net] : [];
        if (o.net === 'connect' && previous) args.push('connect=' + previous);
        await startBoard('board_idle.js', args, (posted) => (previous = posted.port));
    }
    report('idle', { mark: 'ready', boards: o.boards });
    await runnerSampled();
};

// Spawning from script: each spawn awaited in turn, then all at once, each on a fresh board
// ("modes=all" or "modes=await" runs one of them). With "marks=1" a "mark=begin" row
// before the spawns and a "mark=end" row after the last settlement each wait for the
// runner's reply, so that it can count what lies between them.
const spawn = async (o) => {
    let board = 0;
    if (o.marks) {
        on('spawnWindow', async (message) => {
            report('spawn', { mark: message.edge, mode: message.mode });
            await runnerSampled();
            Board.post(board, 'spawnWindowGo', {});
        });
    }
    for (const mode of String(o.modes).split(',')) {
        board = await startBoard('board_spawn.js', ['mode=' + mode, 'count=' + o.count, 'marks=' + (o.marks || 0)]);
        await eventOnce('sceneDone');
        await Board.destroy(board);
    }
};

// Native calls against plain promises; with "marks=1" one kind ("mode=native" or
// "mode=plain") is counted between a "mark=begin" and a "mark=end" row, as the spawns are.
const asyncCalls = async (o) => {
    let board = 0;
    if (o.marks) {
        on('asyncWindow', async (message) => {
            report('async', { mark: message.edge, mode: message.mode });
            await runnerSampled();
            Board.post(board, 'asyncWindowGo', {});
        });
    }
    const args = ['count=' + o.count, 'marks=' + (o.marks || 0), 'mode=' + (o.mode || '')];
    board = await startBoard('board_async.js', args);
    await eventOnce('sceneDone');
};

// The step time of the engine's update and solve on the board, from the profiler's
// counters of the board's engine between the two marks of the board's window.
const step = async (o) => {
    Profiler.setEnabled(true);
    const stepCounters = (board) => {
        let micros = 0;
        let calls = 0;
        let tickMicros = 0;
        let ticks = 0;
        for (const counter of Profiler.snapshot().counters) {
            if (counter.thread !== 'board:' + board) continue;
            if (counter.name === 'update' || counter.name === 'solve') micros += counter.totalMs * 1000;
            if (counter.name === 'solve') calls += counter.calls;
            if (counter.name === 'tick') {
                tickMicros += counter.totalMs * 1000;
                ticks += counter.calls;
            }
        }
        return { micros, calls, tickMicros, ticks };
    };
    let begin = null;
    on('stepWindow', (message) => {
        if (message.edge === 'begin') {
            begin = stepCounters(message.board);
            return;
        }
        const end = stepCounters(message.board);
        const steps = end.calls - begin.calls;
        const ms = steps > 0 ? (end.micros - begin.micros) / 1000 / steps : NaN;
        // The loop's passes between steps (network, tasks, the clock reads of the scene's
        // own wait) are the rest of the thread's time.
        const tickMs = steps > 0 ? (end.tickMicros - begin.tickMicros) / 1000 / steps : NaN;
        const ticks = steps > 0 ? (end.ticks - begin.ticks) / steps : NaN;
        report('step', {
            update_solve_ms: ms.toFixed(4),
            profiled_steps: steps,
            tick_ms: tickMs.toFixed(4),
            ticks_per_step: ticks.toFixed(1),
        });
    });
    await startBoard('board_step.js', ['count=' + o.count, 'steps=' + o.steps]);
    await eventOnce('sceneDone');
};

// Board to board: a sender board posts `count` small payloads to a receiver board.
// Both boards post "sceneDone"; the sender's usually comes first, long before the
// receiver has counted the last message, so the scene waits for both.
const messages = async (o) => {
    const receiver = await startBoard('board_receive.js', ['count=' + o.count]);
    let finished = 0;
    const done = new Promise((resolve) => on('sceneDone', () => ++finished === 2 && resolve()));
    await startBoard('board_send.js', ['count=' + o.count, 'to=' + receiver]);
    await done;
};

// Board to board over ENet on 127.0.0.1: board B sends `count` script messages with
// 64-byte payloads to board A, which reads them as fast as it can; the rate runs from B's
// first send to A having read the last.
const netrate = async (o) => {
    let port = 0;
    await startBoard('board_net_receive.js', ['read=fast', 'count=' + o.count], (posted) => (port = posted.port));
    const sent = eventOnce('netSent');
    const received = eventOnce('netReceived');
    await startBoard('board_net_send.js', ['port=' + port, 'count=' + o.count, 'window=' + o.window]);
    const [s, r] = await Promise.all([sent, received]);
    const ms = Math.max(r.at - s.start, 1);
    report('netrate', { count: r.received, ms, per_s: Math.round(r.received / (ms / 1000)),
                        send_per_s: Math.round(s.sent / (Math.max(s.end - s.start, 1) / 1000)) });
};

// The same traffic for `seconds` while A reads at most 100 messages every 50 ms: a
// "mark" row each second, at which the runner reads the resident size, then the totals.
// A reads until told to stop; the scene waits for its answer, so the host never quits
// while one of A's reads is still in flight (however late a loaded machine runs it).
const netslow = async (o) => {
    let port = 0;
    const receiver = await startBoard('board_net_receive.js', ['read=slow', 'batch=100', 'every_ms=50'],
                                      (posted) => (port = posted.port));
    let received = 0;
    on('netReceived', (r) => (received = r.received));
    const sent = eventOnce('netSent');
    await startBoard('board_net_send.js', ['port=' + port, 'seconds=' + o.seconds, 'window=' + o.window]);
    const started = Date.now();
    for (let second = 1; second <= o.seconds; ++second) {
        await pause(started + second * 1000 - Date.now());
        report('netslow', { mark: second, received });
    }
    const s = await sent;
    const stopped = eventOnce('netStopped');
    Board.post(receiver, 'netStop', {});
    received = (await stopped).received;
    report('netslow', { mark: 'end', sent: s.sent, received });
};

// Memory and creation time of boards; the runner reads the resident size at each mark.
const boards = async (o) => {
    await pause(200);
    report('boards', { mark: 'before' });
    await runnerSampled();
    const ids = [];
    const started = Date.now();
    for (let i = 0; i < o.count; ++i) ids.push(await Board.create());
    const createMs = (Date.now() - started) / o.count;
    await pause(200);
    report('boards', { mark: 'created', count: o.count, create_ms: createMs.toFixed(2) });
    await runnerSampled();
    for (const board of ids) {
        const ready = eventOnce('boardReady' + board);
        await Board.start(board, { bootstrap: 'board_idle.js', args: ['board=' + board] });
        await ready;
    }
    await pause(200);
    report('boards', { mark: 'started', count: o.count });
    await runnerSampled();
};

const scenes = { idle, spawn, async: asyncCalls, step, messages, boards, netrate, netslow };
const defaults = { boards: 4, count: 2000, modes: 'await,all', steps: 150, deadline_s: 120, window: 1000, seconds: 10 };

export default function (args) {
    const o = Object.assign({}, defaults, options(args));
    const scene = scenes[o.scene];
    // A lost event must not leave the runner waiting for ever.
    setTimeout(() => {
        reportError(o.scene, 'no end after ' + o.deadline_s + ' s');
        quit();
    }, o.deadline_s * 1000);
    setTimeout(async () => {
        try {
            if (!scene) throw new Error('unknown scene "' + o.scene + '"');
            await scene(o);
        } catch (error) {
            reportError(o.scene, error);
        }
        // The runner samples the process at rows it has not read yet; it replies to this
        // one once it has read them all.
        report('end', { scene: o.scene });
        await runnerSampled();
        quit();
    }, 0);
}
