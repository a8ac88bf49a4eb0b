// Posts `count` "m" messages to board `to`, each a 64-byte JSON text {"i":..,"t":..,"s":..},
// then an "end" message with the number the receiver's full mailbox did not refuse.
import * as Board from 'Velmoradin/Board';
import { boardScene, pause, report, stepsOf } from './common.js';

const PayloadBytes = 64;

export default boardScene('messages', async (o) => {
    await stepsOf(3);
    const t = Date.now();
    const bare = JSON.stringify({ i: o.count, t, s: '' }).length;
    const s = 'p'.repeat(Math.max(0, PayloadBytes - bare));
    let refused = 0;
    for (let i = 1; i <= o.count; ++i) {
        if (!Board.post(o.to, 'm', { i, t, s })) ++refused;
    }
    report('messages', { post_ms: Date.now() - t, bytes: JSON.stringify({ i: o.count, t, s }).length, refused });
    while (!Board.post(o.to, 'end', { accepted: o.count - refused })) await pause(1);
});
