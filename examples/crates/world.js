// The game world, on a board of its own: walls, crates to push, coins to pick up and the
// player. The host sends the arrow keys held ("steer"), asks for a "restart", in its
// scripted run for a "report" and, before a capture, to "settle"; the board answers with
// "score", "restarted", "report" and "settled".
// @ts-check
import { info, error } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Board from 'Velmoradin/Board';
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';
import * as Camera from 'Velmoradin/Camera';
import * as Audio from 'Velmoradin/Audio';

const Speed = 3; // world units a second
const Start = { x: 0, y: 0 };

// The room: y grows downwards; the window shows 8 x 6 units around the camera.
/** @type {{centre: Velmoradin.Point, size: Velmoradin.Point}[]} */
const Walls = [
    { centre: { x: 3, y: -2.5 }, size: { x: 14, y: 0.5 } },
    { centre: { x: 3, y: 2.5 }, size: { x: 14, y: 0.5 } },
    { centre: { x: -4, y: 0 }, size: { x: 0.5, y: 5.5 } },
    { centre: { x: 10, y: 0 }, size: { x: 0.5, y: 5.5 } },
    { centre: { x: 6.5, y: 1.5 }, size: { x: 0.5, y: 1.5 } },
];
const Crates = [{ x: 2, y: 0 }, { x: 2, y: 1.5 }, { x: -2, y: -1.2 }];
const Coins = [{ x: 5, y: 0 }, { x: 8.5, y: -1.5 }, { x: -2.5, y: 1.5 }];

const WallColour = '#8a8f99';
const CrateColour = '#b5782a';
const CoinColour = '#ffd21f';

/** @type {{player: number, crates: number[], coins: Map<number, Velmoradin.Point>, score: number}} */
let world = { player: 0, crates: [], coins: new Map(), score: 0 };
/** Direction of the arrow keys held, each axis -1, 0 or 1. */
let steer = { x: 0, y: 0 };
let followCamera = false;
// Asked to settle: "settled" goes to the host once the player has stood still for a step
// with the camera on it.
let settling = false;
/** @type {Velmoradin.Point | null} */
let lastAt = null;

// A box of the given size centred on its entity.
/** @param {Velmoradin.Point} size */
const centred = (size) => ({ min: { x: -size.x / 2, y: -size.y / 2 }, max: { x: size.x / 2, y: size.y / 2 } });

async function buildWalls() {
    for (const wall of Walls) {
        await Sim.spawn({
            position: wall.centre,
            body: { type: 'static', fixture: { type: 'box', size: wall.size } },
            renderable: { type: 'box', aabb: centred(wall.size), colour: WallColour },
        });
    }
}

// Everything that moves or goes: made at the start and again on a restart.
async function spawnMovables() {
    const crates = [];
    for (const at of Crates) {
        const size = { x: 0.8, y: 0.8 };
        crates.push(await Sim.spawn({
            position: at,
            // Damping stops a crate soon after the player stops pushing it.
            body: { type: 'dynamic', linearDamping: 6, fixture: { type: 'box', size, density: 2 } },
            renderable: [
                { type: 'box', aabb: centred(size), colour: CrateColour },
                { type: 'box', aabb: centred({ x: 0.6, y: 0.6 }), colour: '#7a4c14', inset: 0.06, layer: 1 },
            ],
        }));
    }
    const coins = new Map();
    for (const at of Coins) {
        // A coin has no body: the player collects it by coming close (see steerPlayer).
        const id = await Sim.spawn({
            position: at,
            renderable: { type: 'circle', aabb: centred({ x: 0.4, y: 0.4 }), colour: CoinColour },
        });
        coins.set(id, at);
    }
    const player = await Sim.spawn({
        position: Start,
        // A frictionless circle: pushing a crate never sets it spinning.
        body: { type: 'dynamic', fixture: { type: 'circle', radius: 0.38, friction: 0 } },
        // The sprite's frame is the whole 32 x 32 texture drawn 0.8 units wide; `position`
        // moves its top-left corner so that it sits centred on the entity.
        renderable: {
            type: 'sprite', texture: '/rom/player.png', layer: 2, position: { x: -0.4, y: -0.4 },
            frames: [{ size: { x: 0.8, y: 0.8 }, origin: { x: 0, y: 0 }, aabb: { min: { x: 0, y: 0 }, max: { x: 32, y: 32 } } }],
        },
    });
    world = { player, crates, coins, score: 0 };
    // Called on every update (30 a second): the answer is the wait until the next call.
    await Entity.registerUpdate(player, () => {
        // Refused only while the board stops (the program is ending): nothing to do then.
        steerPlayer(player).catch(() => {});
        return 0;
    });
}

/** @param {number} player */
async function steerPlayer(player) {
    if (player !== world.player) return; // a call from before a restart
    await Entity.setLinearVelocity(player, { x: steer.x * Speed, y: steer.y * Speed });
    const at = await Entity.getPosition(player);
    // A camera that follows: jump to the player every step (a duration of 0). A duration
    // given every step would restart the ease each time and leave the camera crawling.
    if (followCamera) await Camera.setPosition(at, 0);
    const still = lastAt !== null && Math.hypot(at.x - lastAt.x, at.y - lastAt.y) < 0.001;
    lastAt = at;
    if (settling && still && steer.x === 0 && steer.y === 0) {
        settling = false;
        Board.postHost('settled', {});
    }
    for (const [coin, where] of world.coins) {
        if (Math.hypot(at.x - where.x, at.y - where.y) > 0.55) continue;
        world.coins.delete(coin);
        await Sim.destroy(coin);
        world.score += 1;
        Audio.play('pickup.wav', { volume: 0.8 }).catch((e) => info('world: no sound: ' + e.message));
        Board.postHost('score', { score: world.score, coinsLeft: world.coins.size });
    }
}

async function restart() {
    const old = [world.player, ...world.crates, ...world.coins.keys()];
    world = { player: 0, crates: [], coins: new Map(), score: 0 };
    steer = { x: 0, y: 0 };
    for (const id of old) await Sim.destroy(id);
    await spawnMovables();
}

/** @param {string[]} args */
export default function (args) {
    followCamera = args.includes('follow');
    on('steer', (/** @type {{x: number, y: number}} */ direction) => { steer = direction; });
    on('settle', () => { settling = true; });
    on('restart', () => restart().then(async () => {
        Board.postHost('restarted', { player: await Entity.getPosition(world.player), score: world.score });
    }));
    on('report', async () => {
        const crates = [];
        for (const id of world.crates) crates.push(await Entity.getPosition(id));
        Board.postHost('report', { player: await Entity.getPosition(world.player), crates, score: world.score });
    });
    // Built after this function returns: the board steps meanwhile (a default export still
    // pending after 10 seconds would be stopped).
    build().catch((e) => error('world: ' + e.message));
}

async function build() {
    await buildWalls();
    await spawnMovables();
    info(`world: ${Walls.length} walls, ${Crates.length} crates and ${Coins.length} coins`);
    Board.postHost('built', { player: world.player });
}
