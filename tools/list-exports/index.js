// Run by tools/list-exports.sh with the hidden option --list-exports: every bootstrap then
// logs the modules of its context with their exports. This host starts one board, so the
// rows cover both kinds of context, and quits once the board's bootstrap has run.
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import { quit } from 'Velmoradin/Simulation';

export default async function () {
    const listed = new Promise((resolve) => on('listed', resolve));
    const board = await Board.create();
    await Board.start(board, { bootstrap: 'board.js' });
    await listed;
    setTimeout(quit, 0);
}
