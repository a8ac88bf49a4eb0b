// Board B of the network scenes: connects to board A's port and sends script messages
// ("m", a 64-byte payload), `count` of them or, with `seconds`, for that long, keeping
// `window` sends in flight; then posts what it sent and when it began and ended.
import * as Board from 'Velmoradin/Board';
import * as Net from 'Velmoradin/Network';
import { connected, options, reportError } from './common.js';

const payload = 'p'.repeat(64);

export default function (args) {
    const o = options(args);
    setTimeout(async () => {
        try {
            const id = await Net.connect('127.0.0.1', o.port, null);
            await connected(id);
            Board.postHost('boardReady' + Board.current(), {});
            const start = Date.now();
            const end = o.seconds ? start + o.seconds * 1000 : Infinity;
            let sent = 0;
            while (o.seconds ? Date.now() < end : sent < o.count) {
                const sends = [];
                for (let i = o.seconds ? o.window : Math.min(o.window, o.count - sent); i > 0; --i) {
                    sends.push(Net.send(id, 'm', payload));
                }
                await Promise.all(sends);
                sent += sends.length;
            }
            Board.postHost('netSent', { sent, start, end: Date.now() });
        } catch (error) {
            reportError('net', error);
        }
    }, 0);
}
