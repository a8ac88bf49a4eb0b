// @ts-check
// Returns every ball to the board that sent it.
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';

export default function () {
    on('ping', (/** @type {{count: number, from: number}} */ message) => {
        info(`pong: ping ${message.count} from board ${message.from}`);
        Board.post(message.from, 'pong', { count: message.count });
    });
    Board.postHost('pongReady', {});
}
