// Host of the spawn benchmark: starts one board on child.js and quits when it is done.
// Arguments: "spacing=<units>" (distance between circle centres, default 0.9: the
// radius-0.5 circles then overlap and push each other apart while stepping).
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import { quit } from 'Velmoradin/Simulation';
import * as Board from 'Velmoradin/Board';

export default async function (args) {
    const spacing = (args || []).map(String).find((a) => a.startsWith('spacing=')) || 'spacing=0.9';
    on('done', () => quit());
    const board = await Board.create();
    await Board.start(board, { bootstrap: 'child.js', args: [spacing] });
    info('bench board ' + board + ' ' + spacing);
}
