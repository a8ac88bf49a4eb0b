// @ts-check
// The serving board: runs three crates and sends them to the boards that connect to it.
// An entity is replicated only when it has a uid.
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';
import * as Net from 'Velmoradin/Network';

/**
 * Listens on the first free port from `first` on.
 * @param {number} first
 */
async function listen(first) {
    for (let port = first; port < first + 50; ++port) {
        try {
            await Net.listen(port, undefined);
            return port;
        } catch (e) {
            // taken: try the next one
        }
    }
    throw new Error(`no free port from ${first}`);
}

/** @param {string[]} args */
export default async function (args) {
    /** @type {Map<number, number>} uid -> entity id */
    const crates = new Map();
    for (let i = 0; i < 3; ++i) {
        const id = await Sim.spawn({
            position: { x: 2 * i, y: 0 },
            body: { type: 'kinematic', fixture: { type: 'box', size: { x: 1, y: 1 } } },
            // Drawn here only: the client gives its mirrors a drawing of their own.
            renderable: { type: 'box', aabb: { min: { x: -0.5, y: -0.5 }, max: { x: 0.5, y: 0.5 } }, colour: '#b07030' },
        });
        await Entity.setIdentity(id, { uid: 1001 + i, handle: `crate ${i + 1}` });
        await Entity.setLinearVelocity(id, { x: 0, y: 0.5 });
        crates.set(1001 + i, id);
    }
    info(`server: runs crates ${[...crates.keys()].join(', ')}`);
    // Script messages arrive as "networkMessage" events; ownership offers the same way.
    await Net.setEventDispatch({ messageEvents: true });
    on('networkMessage', async (/** @type {{connectionId: number, topic: string, payload: string}} */ message) => {
        if (message.topic !== 'offer') return;
        const id = crates.get(Number(message.payload));
        if (id === undefined) return;
        try {
            await Net.offerEntityOwnership(id);
            info(`server: offers crate ${message.payload}`);
        } catch (e) {
            info(`server: cannot offer crate ${message.payload}: ${e instanceof Error ? e.message : e}`);
        }
    });
    const port = await listen(Number(args[0]));
    Board.postHost('listening', { port });
}
