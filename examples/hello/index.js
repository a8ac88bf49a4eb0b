// The bundled example: the host script starts a child board, trades a few messages
// with it, and quits by itself after a few seconds.
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import { quit, isHeadless } from 'Velmoradin/Simulation';

export default async function (args) {
    info('hello from the host script; arguments:', JSON.stringify(args));
    info('headless:', await isHeadless());

    let rounds = 0;
    const child = await Board.create();
    on('pong', (message) => {
        info(`host received pong ${message.count} from board ${message.from}`);
        if (++rounds < 3) {
            Board.post(child, 'ping', { count: message.count + 1 });
        } else {
            info('three rounds done; quitting in two seconds');
            setTimeout(async () => {
                await Board.destroy(child);
                info('child board destroyed; goodbye');
                quit();
            }, 2000);
        }
    });
    on('childReady', (message) => {
        info(`child board ${message.id} is ready`);
        Board.post(child, 'ping', { count: 1 });
    });
    await Board.start(child, { bootstrap: 'child.js', args: ['from-host'] });
}
