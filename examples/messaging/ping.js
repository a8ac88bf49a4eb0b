// @ts-check
// Serves the ball to the board named by its first argument and returns it five times.
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';

const Rounds = 5;

/** @param {string[]} args */
export default function (args) {
    const self = Board.current();
    const pong = Number(args[0]);
    on('pong', (/** @type {{count: number}} */ message) => {
        info(`ping: pong ${message.count} came back`);
        if (message.count >= Rounds) {
            Board.postHost('rallyOver', { rounds: message.count });
        } else {
            Board.post(pong, 'ping', { count: message.count + 1, from: self });
        }
    });
    // The first ball goes out once the default export has returned.
    setTimeout(() => Board.post(pong, 'ping', { count: 1, from: self }), 0);
}
