// Host of the renderable change benchmark: starts one board on child.js and quits when it
// is done.
import { on } from 'Orvek/Event';
import { quit } from 'Velmoradin/Simulation';
import * as Board from 'Velmoradin/Board';

export default async function () {
    on('done', () => quit());
    const board = await Board.create();
    await Board.start(board, { bootstrap: 'child.js' });
}
