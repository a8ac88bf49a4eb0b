// The host: starts a board that stays busy, posts it a million messages while it is,
// prints how many were taken, then quits. The runner reads the process's peak memory.
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import { quit } from 'Velmoradin/Simulation';

const Messages = 1_000_000;

export default async function () {
    const id = await Board.create();
    const busy = new Promise((resolve) => on('busy', resolve));
    await Board.start(id, { bootstrap: 'busy.js' });
    Board.post(id, 'block', 0);
    await busy;
    let accepted = 0;
    const payload = { x: 1, y: 2, name: 'unit' };
    for (let i = 0; i < Messages; ++i) accepted += Board.post(id, 'work', payload) ? 1 : 0;
    info('bench posted ' + Messages + ' accepted ' + accepted);
    on('ready', () => quit());
}
