// Board A of the network scenes: listens, reports its port as it gets ready, and takes
// the script messages out of its queue, all at once as fast as it can ("read=fast", until
// `count` arrived) or at most `batch` every `every_ms` ("read=slow", until the host posts
// "netStop"; it answers "netStopped" once no read of its own is in flight any more, so the
// host may quit without cutting a read short).
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import * as Net from 'Velmoradin/Network';
import { listenSomewhere, options, pause, reportError } from './common.js';

export default function (args) {
    const o = options(args);
    let stopping = false;
    on('netStop', () => (stopping = true));
    setTimeout(async () => {
        try {
            Board.postHost('boardReady' + Board.current(), { port: await listenSomewhere() });
            let received = 0;
            while (!stopping) {
                received += (await Net.consumeMessages(o.read === 'slow' ? { max: o.batch } : null)).length;
                if (o.read === 'slow') {
                    Board.postHost('netReceived', { received });
                    await pause(o.every_ms);
                } else if (received >= o.count) {
                    return Board.postHost('netReceived', { received, at: Date.now() });
                }
            }
            Board.postHost('netStopped', { received });
        } catch (error) {
            reportError('net', error);
        }
    }, 0);
}
