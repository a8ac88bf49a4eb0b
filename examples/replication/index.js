// @ts-check
// Two boards replicating entities over loopback, then handing one over. The "server"
// board listens and runs three crates with uids; the "client" board connects, asks for an
// area (its focus), mirrors the crates, then claims crate 1001 when the server offers it.
//   build/release/velmoradin [port] --headless -m examples/replication
// (script arguments go before -m, which takes every argument after it as a source)
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import { quit } from 'Velmoradin/Simulation';

/** @param {string[]} args */
export default async function (args) {
    const firstPort = Number(args.find((a) => /^\d+$/.test(a)) ?? 40400);
    const server = await Board.create();
    const client = await Board.create();
    on('listening', (/** @type {{port: number}} */ message) => {
        info(`host: the server listens on port ${message.port}`);
        Board.start(client, { bootstrap: 'client.js', args: [String(message.port)] });
    });
    on('handedOver', async (/** @type {{uid: number}} */ message) => {
        info(`host: crate ${message.uid} now belongs to the client`);
        await Board.destroy(client);
        await Board.destroy(server);
        quit();
    });
    await Board.start(server, { bootstrap: 'server.js', args: [String(firstPort)] });
    setTimeout(() => {
        error('the hand-over did not finish within 60 seconds');
        quit();
    }, 60000);
}
