// The receiver: "block" keeps its script thread busy for twenty seconds, far longer
// than posting takes, so nothing is taken off its queue meanwhile. (A stop ends the
// block early once its grace period has passed.)
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';

export default function () {
    on('block', () => {
        Board.postHost('busy', 0);
        const end = Date.now() + 20000;
        while (Date.now() < end) {}
    });
    on('work', () => {});
}
