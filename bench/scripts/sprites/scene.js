// The sprite benchmark's scene, shared by the board that shows it and the host that checks
// a capture of it: COUNT 32x32 sprites, each moving back and forth on its own looping path
// inside the 800x600 window (8 x 6 world units around (0, 0), 100 pixels a unit). With
// several textures the sprites take them in turn (in entity order, so no two neighbours in
// the draw order share one); rotated sprites keep a turn of their own about their corner.
export const PerEntity = 1000;
export const Size = 0.32;  // 32 pixels at 100 pixels per world unit
export const Width = 800;
export const Height = 600;
export const Textures = ['/rom/sprite.png', '/rom/sprite2.png', '/rom/sprite3.png', '/rom/sprite4.png'];

export const sprites = (count, textures, rotated) => {
    // A small deterministic generator, so every run draws the same paths.
    let seed = 1;
    const random = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed / 2147483648;
    };
    const point = () => ({ x: -4 + random() * (8 - Size), y: -3 + random() * (6 - Size) });
    const list = [];
    for (let i = 0; i < count; ++i) {
        const from = point();
        list.push({
            from, to: point(), period: 1 + random() * 3,
            texture: Textures[i % Math.max(1, Math.min(textures, Textures.length))],
            rotation: rotated ? (i * 37) % 360 : 0,
        });
    }
    return list;
};

// Where a sprite's corner is `elapsed` seconds after its animation started: from `from` to
// `to` in half the period and back, linearly.
const at = (s, elapsed) => {
    const phase = ((elapsed % s.period) + s.period) % s.period;
    const t = phase < s.period / 2 ? phase / (s.period / 2) : 2 - phase / (s.period / 2);
    return { x: s.from.x + (s.to.x - s.from.x) * t, y: s.from.y + (s.to.y - s.from.y) * t };
};

// The window pixels that the sprites cover at wall time `now` (ms), each started at
// `starts[i]` (ms): a pixel counts once, however many sprites cover its centre.
export const coveredPixels = (list, starts, now) => {
    const covered = new Uint8Array(Width * Height);
    const side = Size * 100;
    let total = 0;
    list.forEach((s, i) => {
        const p = at(s, (now - starts[i]) / 1000);
        const x0 = Width / 2 + p.x * 100;
        const y0 = Height / 2 + p.y * 100;
        const a = (s.rotation * Math.PI) / 180;
        const c = Math.cos(a);
        const n = Math.sin(a);
        // The square's corners turned about the first one, y downwards.
        const xs = [0, side * c, side * c - side * n, -side * n].map((v) => x0 + v);
        const ys = [0, side * n, side * n + side * c, side * c].map((v) => y0 + v);
        const left = Math.max(0, Math.floor(Math.min(...xs)));
        const right = Math.min(Width - 1, Math.ceil(Math.max(...xs)));
        const top = Math.max(0, Math.floor(Math.min(...ys)));
        const bottom = Math.min(Height - 1, Math.ceil(Math.max(...ys)));
        for (let y = top; y <= bottom; ++y) {
            for (let x = left; x <= right; ++x) {
                // The pixel's centre in the square's own axes.
                const dx = x + 0.5 - x0;
                const dy = y + 0.5 - y0;
                const u = dx * c + dy * n;
                const v = -dx * n + dy * c;
                if (u < 0 || v < 0 || u >= side || v >= side) continue;
                const k = y * Width + x;
                if (!covered[k]) {
                    covered[k] = 1;
                    ++total;
                }
            }
        }
    });
    return total;
};
