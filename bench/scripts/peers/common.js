// Helpers shared by the host and the boards of the peer scenes.
import { info } from 'Orvek/Log';
import * as Board from 'Velmoradin/Board';
import * as Net from 'Velmoradin/Network';
import * as Sim from 'Velmoradin/Simulation';

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// "key=value" arguments as an object; numeric values become numbers.
export const options = (args) => {
    const result = {};
    for (const arg of args || []) {
        const match = /^([a-z_]+)=(.*)$/.exec(String(arg));
        if (!match) continue;
        const number = Number(match[2]);
        result[match[1]] = match[2] !== '' && Number.isFinite(number) ? number : match[2];
    }
    return result;
};

// One machine-readable row, "peers <scene> key=value ...", which bench/peers.sh parses.
export const report = (scene, fields) =>
    info('peers ' + scene + ' ' + Object.entries(fields).map(([key, value]) => key + '=' + value).join(' '));

export const reportError = (scene, error) =>
    report(scene, { error: JSON.stringify(String(error && error.stack ? error + ' ' + error.stack : error)) });

// Board side only: the board's physics step counter, and a wait of n more steps. The wait
// sleeps through the steps it expects (a step is 1/30 s) and reads the counter again only
// then, so that it does not wake the board's engine every few milliseconds while the
// step is measured.
export const stepNow = async () => (await Sim.getClock()).physicsStep;
export const stepsOf = async (n) => {
    const target = (await stepNow()) + n;
    for (let now = await stepNow(); now < target; now = await stepNow()) await pause(Math.max(2, (target - now) * 33));
};

// The spawn description of a dynamic circle of radius 0.5 (density 1, friction 0.2).
export const circle = (x, y) => ({
    body: { type: 'dynamic', fixture: { type: 'circle', radius: 0.5, density: 1, friction: 0.2 } },
    position: { x, y },
});

// The default export of a scene's board: runs `run` (whose part before its first await
// runs at once, so listeners are in place), tells the host the board is ready, and
// "sceneDone" when `run` has ended.
export const boardScene = (scene, run) => (args) => {
    const finished = (async () => {
        try {
            await run(options(args));
        } catch (error) {
            reportError(scene, error);
        }
    })();
    Board.postHost('boardReady' + Board.current(), {});
    finished.then(() => Board.postHost('sceneDone', {}));
};

// Board side only: listens on some free port and resolves it.
export const listenSomewhere = async () => {
    for (let i = 0; i < 50; ++i) {
        const port = 20000 + Math.floor(Math.random() * 40000);
        try {
            await Net.listen(port, null);
            return port;
        } catch (e) {}
    }
    throw new Error('no port to listen on');
};

// Board side only: resolves once connection `id` is established.
export const connected = async (id) => {
    while (!(await Net.listConnections()).find((c) => c.id === id && c.connected)) await pause(2);
};
