// Runs on its own board: its own thread, script context and engine loop.
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';

export default function (args) {
    const self = Board.current();
    // Log prints bare numbers in fixed notation (2 as 2.000000); text keeps them as written.
    info(`child board ${self} started with`, JSON.stringify(args));
    on('ping', (message) => {
        info(`child received ping ${message.count}`);
        Board.postHost('pong', { count: message.count, from: self });
    });
    Board.postHost('childReady', { id: self });
}
