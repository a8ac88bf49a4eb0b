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
// posted "boardReady".
const startBoard = async (bootstrap, args) => {
    const board = await Board.create();
    const ready = eventOnce('boardReady' + board);
    await Board.start(board, { bootstrap, args: (args || []).concat(['board=' + board]) });
    await ready;
    return board;
};

// Boards that do nothing; the runner measures the CPU time of the process between
// "mark=ready" and its reply.
const idle = async (o) => {
    for (let i = 0; i < o.boards; ++i) await startBoard('board_idle.js');
    report('idle', { mark: 'ready', boards: o.boards });
    await runnerSampled();
};

// Spawning from script: each spawn awaited in turn, then all at once, each on a fresh board.
const spawn = async (o) => {
    for (const mode of ['await', 'all']) {
        const board = await startBoard('board_spawn.js', ['mode=' + mode, 'count=' + o.count]);
        await eventOnce('sceneDone');
        await Board.destroy(board);
    }
};

const asyncCalls = async (o) => {
    await startBoard('board_async.js', ['count=' + o.count]);
    await eventOnce('sceneDone');
};

// The step time of the engine's update and solve on the board, from the profiler's
// counters of the board's engine between the two marks of the board's window.
const step = async (o) => {
    Profiler.setEnabled(true);
    const stepCounters = (board) => {
        let micros = 0;
        let calls = 0;
        for (const counter of Profiler.snapshot().counters) {
            if (counter.thread !== 'board:' + board) continue;
            if (counter.name === 'update' || counter.name === 'solve') micros += counter.totalMs * 1000;
            if (counter.name === 'solve') calls += counter.calls;
        }
        return { micros, calls };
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
        report('step', { update_solve_ms: ms.toFixed(4), profiled_steps: steps });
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

const scenes = { idle, spawn, async: asyncCalls, step, messages, boards };
const defaults = { boards: 4, count: 2000, steps: 150, deadline_s: 120 };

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
