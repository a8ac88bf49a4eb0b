// Counts the "m" messages; once it has all those the sender's "end" says were accepted,
// reports the time since the sender's start, which every payload carries.
import { on } from 'Orvek/Event';
import { boardScene, report } from './common.js';

export default boardScene('messages', (o) =>
    new Promise((resolve) => {
        let received = 0;
        let expected = o.count;
        let last = 0;
        let reported = false;
        const finish = () => {
            if (reported || received < expected || !last) return;
            reported = true;
            const ms = Date.now() - last;
            report('messages', { count: received, ms, per_s: Math.round(received / (Math.max(ms, 1) / 1000)) });
            resolve();
        };
        on('m', (message) => {
            last = message.t;
            if (++received === expected) finish();
        });
        on('end', (message) => {
            expected = message.accepted;
            finish();
        });
    }));
