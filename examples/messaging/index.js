// @ts-check
// Two boards messaging: the host starts a "ping" and a "pong" board, tells the ping board
// the pong board's id, and quits when the ping board says the rally is over. Messages go
// straight from board to board with Board.post; each arrives as an event of its name.
//   build/release/velmoradin --headless -m examples/messaging
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import { quit } from 'Velmoradin/Simulation';

export default async function () {
    const pong = await Board.create();
    const ping = await Board.create();
    on('rallyOver', async (/** @type {{rounds: number}} */ message) => {
        info(`host: the rally is over after ${message.rounds} rounds`);
        await Board.destroy(ping);
        await Board.destroy(pong);
        quit();
    });
    // The ping board starts once the pong board listens.
    on('pongReady', () => Board.start(ping, { bootstrap: 'ping.js', args: [String(pong)] }));
    await Board.start(pong, { bootstrap: 'pong.js', args: [] });
    setTimeout(() => {
        error('the rally did not end within 30 seconds');
        quit();
    }, 30000);
}
