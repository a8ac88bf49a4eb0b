// A board that does nothing once started.
import * as Board from 'Velmoradin/Board';

export default function () {
    Board.postHost('boardReady' + Board.current(), {});
}
