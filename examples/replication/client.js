// @ts-check
// The mirroring board: connects to the server, sends its focus box (without one it would
// receive nothing), draws the mirrors as they appear, waits for them and claims crate 1001
// when it is offered.
// Mirrors carry bodies without shapes, so they are found by uid, not by an area query.
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';
import * as Net from 'Velmoradin/Network';

/** @param {number} ms */
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Polls `test` until it answers something truthy.
 * @template T
 * @param {() => Promise<T>} test
 * @returns {Promise<T>}
 */
async function until(test) {
    for (;;) {
        const answer = await test();
        if (answer) return answer;
        await pause(20);
    }
}

/**
 * The local mirror of a uid, or 0.
 * @param {number} uid
 */
async function mirrorOf(uid) {
    for (let id = 1; id <= 64; ++id) {
        if ((await Sim.isActive(id)) && (await Entity.getIdentity(id)).uid === uid) return id;
    }
    return 0;
}

async function run(/** @type {number} */ port) {
    // Renderables are not replicated (identity, logic, data, locomotion and waypoints
    // are): a mirror arrives without a drawing, so this board gives each one its own as
    // it appears.
    on('entityCreated', (event) => {
        Entity.createRenderable(event.localEntityId, {
            type: 'box', aabb: { min: { x: -0.5, y: -0.5 }, max: { x: 0.5, y: 0.5 } }, colour: '#b07030',
        }).then(() => info(`client: draws its mirror of crate ${event.uid}`), (e) => error('client: ' + e.message));
    });
    await Net.setEventDispatch({ entityLifecycleEvents: true });
    const connection = await Net.connect('127.0.0.1', port, undefined);
    await until(async () => (await Net.listConnections()).some((c) => c.id === connection && c.connected));
    info('client: connected');
    await Net.setFocus(connection, { min: { x: -50, y: -50 }, max: { x: 50, y: 50 } });
    /** @type {number[]} */
    const mirrors = [];
    for (const uid of [1001, 1002, 1003]) {
        const id = await until(() => mirrorOf(uid));
        mirrors.push(id);
        info(`client: mirrors crate ${uid} (owned here: ${await Net.isEntityOwned(id)})`);
    }
    await Net.setEventDispatch({ messageEvents: true });
    on('ownershipTransferOffered', async (/** @type {{connectionId: number, remoteEntityId: number, uid: number}} */ offer) => {
        info(`client: crate ${offer.uid} is offered`);
        await Net.ackEntityOwnershipOffer(offer.connectionId, offer.remoteEntityId, mirrors[0])
            .catch((e) => error('client: the claim failed: ' + e.message));
    });
    await Net.send(connection, 'offer', '1001');
    await until(() => Net.isEntityOwned(mirrors[0]));
    info('client: owns crate 1001');
    Board.postHost('handedOver', { uid: 1001 });
}

/** @param {string[]} args */
export default function (args) {
    // The default export returns at once; the work runs from a timer.
    setTimeout(() => run(Number(args[0])).catch((e) => error('client: ' + e.message)), 0);
}
