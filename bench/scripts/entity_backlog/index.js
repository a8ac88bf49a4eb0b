// Host of the entity backlog benchmark: starts one board on child.js with the arguments
// and then waits; the runner ends the run with Ctrl-C.
import * as Board from 'Velmoradin/Board';

export default async function (args) {
    const board = await Board.create();
    await Board.start(board, { bootstrap: 'child.js', args: args.filter((a) => a !== '--headless') });
}
