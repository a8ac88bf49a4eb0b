// The board side of tools/list-exports: its modules were logged before this ran.
import * as Board from 'Velmoradin/Board';

export default function () {
    Board.postHost('listed', {});
}
