// The measured board: 1,000 entities with one box each; every frame (a timer turn) the
// script changes one property of every box, 1,000 changes, and waits for them all to
// settle. Twice: through "Velmoradin/Entity" (entity id and slot, three threads per
// change) and through "Orvek/Renderable" handles (process thread only). Rows starting
// "bench" carry the figures; the runner reads the process CPU time between the window rows.
// A third window measures a plain export (Sim.isActive) the same way, as the floor that
// the promise machinery every export shares sets, and a fourth plain script promises.
import { info } from 'Orvek/Log';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';
import * as R from 'Orvek/Renderable';

const Boxes = 1000;
const Frames = 100;
const box = { type: 'box', aabb: { min: { x: -0.5, y: -0.5 }, max: { x: 0.5, y: 0.5 } }, colour: '#ffffff' };

const frame = () => new Promise((resolve) => setTimeout(resolve, 0));

// Runs `change(i, frame)` for every box in every frame; reports the script-thread time of
// the calls and the time until the last of each frame's promises settled.
const measure = async (label, change) => {
    let callMs = 0;
    let settleMs = 0;
    info('bench window begin ' + label);
    for (let f = 0; f < Frames; ++f) {
        const started = Date.now();
        const pending = new Array(Boxes);
        for (let i = 0; i < Boxes; ++i) pending[i] = change(i, f);
        const called = Date.now();
        await Promise.all(pending);
        settleMs += Date.now() - started;
        callMs += called - started;
        await frame();
    }
    info('bench window end ' + label);
    const changes = Boxes * Frames;
    info('bench ' + label + ' script thread us per change ' + ((callMs * 1000) / changes).toFixed(2));
    info('bench ' + label + ' end to end us per change ' + ((settleMs * 1000) / changes).toFixed(2));
};

const run = async () => {
    const ids = [];
    for (let i = 0; i < Boxes; ++i) ids.push(await Sim.spawn({ position: { x: i % 40, y: Math.floor(i / 40) } }));
    await Promise.all(ids.map((id) => Entity.createRenderable(id, box)));
    const handles = await Promise.all(ids.map((id) => Entity.getRenderable(id, 0)));
    await measure('entity', (i, f) => Entity.setRenderColour(ids[i], 0, { r: (i + f) % 256, g: 128, b: 0 }));
    await measure('handle', (i, f) => R.setLayer(handles[i], (i + f) % 8));
    // What any export costs: a one-hop engine-thread read with the same promise machinery.
    await measure('baseline', (i) => Sim.isActive(ids[i]));
    // What QuickJS itself costs: a plain script promise, made and resolved in script.
    await measure('plain', () => new Promise((resolve) => resolve(true)));
    // The runner reads the process's CPU time at the last window's end: the process stays
    // a moment longer, so that it is still there to be read.
    await new Promise((resolve) => setTimeout(resolve, 500));
    Board.postHost('done', {});
};

export default function () { setTimeout(run, 0); }
