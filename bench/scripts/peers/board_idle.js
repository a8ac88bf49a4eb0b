// A board that does nothing once started. With "net=listen" its endpoint first listens on
// a free port, which it reports to the host; with "connect=PORT" as well it also connects
// to that port (the board started before it), so idle connections exchange ENet's pings.
import * as Board from 'Velmoradin/Board';
import * as Net from 'Velmoradin/Network';
import { connected, listenSomewhere, options } from './common.js';

export default function (args) {
    const o = options(args);
    if (!o.net) return void Board.postHost('boardReady' + Board.current(), {});
    setTimeout(async () => {
        const port = await listenSomewhere();
        if (o.connect) await connected(await Net.connect('127.0.0.1', o.connect, null));
        Board.postHost('boardReady' + Board.current(), { port });
    }, 0);
}
