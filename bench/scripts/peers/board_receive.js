// Counts the "m" messages; at the `count`-th, reports the time since the sender's start,
// which every payload carries.
import { on } from 'Orvek/Event';
import { boardScene, report } from './common.js';

export default boardScene('messages', (o) =>
    new Promise((resolve) => {
        let received = 0;
        on('m', (message) => {
            if (++received < o.count) return;
            const ms = Date.now() - message.t;
            report('messages', { count: received, ms, per_s: Math.round(received / (Math.max(ms, 1) / 1000)) });
            resolve();
        });
    }));
