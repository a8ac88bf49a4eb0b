// Runs on its own board: its own thread, script context and engine loop. It answers the
// host's pings and keeps a few bodies moving, each drawn as a coloured box.
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';

const Colours = ['#e04040', '#40c040', '#4060e0', '#e0c040', '#c040c0'];
// Set when the host asks the bodies to stop (for a capture).
let frozen = false;

/** @param {number} i */
const startOf = (i) => ({ x: -3 + 1.5 * i, y: -2 + i });

// Kinematic bodies crossing the view, turning back at its edges.
/** @param {number} self */
async function startBodies(self) {
    /** @type {{id: number, velocity: {x: number, y: number}}[]} */
    const bodies = [];
    for (let i = 0; i < Colours.length; ++i) {
        const id = await Sim.spawn({
            body: { type: 'kinematic', fixture: { type: 'box', size: { x: 0.6, y: 0.6 } } },
            position: startOf(i),
        });
        bodies.push({ id, velocity: { x: 1 + 0.4 * i, y: 0.8 - 0.3 * i } });
        await Entity.setLinearVelocity(id, bodies[i].velocity);
    }
    // The overlays need the bodies published with the board's presentation.
    for (let i = 0; i < bodies.length; ++i) {
        let p = null;
        while (!(p = await Board.entityPresentation(self, bodies[i].id))) await new Promise((r) => setTimeout(r, 10));
        /** @type {Velmoradin.RenderableDescription} */
        const box = { type: 'box', aabb: { min: { x: -0.3, y: -0.3 }, max: { x: 0.3, y: 0.3 } }, colour: Colours[i] };
        await Board.createEntityOverlay(self, bodies[i].id, p.activationSequence, box);
    }
    // For a capture: the bodies stop where they started (a slow start-up may have let them
    // fly out of view before their first turn).
    on('freeze', async () => {
        frozen = true;
        for (let i = 0; i < bodies.length; ++i) {
            await Entity.setLinearVelocity(bodies[i].id, { x: 0, y: 0 });
            await Entity.setTransform(bodies[i].id, startOf(i), 0);
        }
        // A few steps later the published positions (and those drawn) no longer move.
        const target = (await Sim.getClock()).physicsStep + 3;
        while ((await Sim.getClock()).physicsStep < target) await new Promise((r) => setTimeout(r, 10));
        const positions = [];
        for (const body of bodies) positions.push((await Board.entityPresentation(self, body.id))?.position);
        Board.postHost('frozen', { positions });
    });
    Board.postHost('bodiesShown', {});
    setInterval(async () => {
        if (frozen) return;
        // The board may be stopping (the host destroys it): its requests are then refused
        // with "Runtime is closing", and the bodies need no more turns.
        try {
            await turnAtTheEdges(self, bodies);
        } catch (e) {
            // stopping
        }
    }, 50);
}

/**
 * @param {number} self
 * @param {{id: number, velocity: {x: number, y: number}}[]} bodies
 */
async function turnAtTheEdges(self, bodies) {
    for (const body of bodies) {
        const p = await Board.entityPresentation(self, body.id);
        if (!p) continue;
        const v = body.velocity;
        let turned = false;
        if ((p.position.x > 3.5 && v.x > 0) || (p.position.x < -3.5 && v.x < 0)) { v.x = -v.x; turned = true; }
        if ((p.position.y > 2.5 && v.y > 0) || (p.position.y < -2.5 && v.y < 0)) { v.y = -v.y; turned = true; }
        if (turned && !frozen) await Entity.setLinearVelocity(body.id, v);
    }
}

/** @param {string[]} args */
export default function (args) {
    const self = Board.current();
    // Log prints bare numbers in fixed notation (2 as 2.000000); text keeps them as written.
    info(`child board ${self} started with`, JSON.stringify(args));
    on('ping', (message) => {
        info(`child received ping ${message.count}`);
        Board.postHost('pong', { count: message.count, from: self });
    });
    Board.postHost('childReady', { id: self });
    // The board may be stopping before its bodies show (the host quits at once when its
    // window cannot open): its requests are then refused, and there is nothing to show.
    startBodies(self).catch(() => {});
}
