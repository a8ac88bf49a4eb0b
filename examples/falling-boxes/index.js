// @ts-check
// Falling boxes on a ground: the host starts one board that builds the world, and quits
// when the board reports that every box rests on the ground.
//   build/release/velmoradin --headless -m examples/falling-boxes
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import { quit } from 'Velmoradin/Simulation';

/** @param {string[]} args */
export default async function (args) {
    info('falling boxes; arguments:', JSON.stringify(args));
    on('done', () => quit());
    const world = await Board.create();
    await Board.start(world, { bootstrap: 'world.js', args: [] });
    // The default export returns here: the boards step while it is not pending. A guard
    // ends a run that went wrong instead of leaving it running for ever.
    setTimeout(() => {
        error('the boxes did not come to rest within 30 seconds');
        quit();
    }, 30000);
}
