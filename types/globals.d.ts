// Globals of every script context and the value shapes the modules share.
// The engine is QuickJS (ES2023); there is no DOM and no Node.js.

declare function setTimeout(callback: (...args: any[]) => void, delayMs: number, ...args: any[]): number;
declare function setInterval(callback: (...args: any[]) => void, delayMs: number, ...args: any[]): number;
declare function clearTimeout(id: number): void;
declare function clearInterval(id: number): void;

declare namespace Velmoradin {
    /** A point or vector in world units; y grows downwards. */
    interface Point { x: number; y: number; }
    /** A box as two corners (any order) or as a centre and a size. */
    type Box = { min: Point; max: Point } | { centre: Point; size: Point } | { center: Point; size: Point };
    /** A box as the engine hands it back. */
    interface Bounds { min: Point; max: Point; }
    /** `"#rrggbb"`, `"#rrggbbaa"`, `[r, g, b, a?]` (0..1) or `{r, g, b, a?}`. */
    type Colour = string | number[] | { r: number; g: number; b: number; a?: number };
    /** A 64-bit value: a number up to 2^53 - 1, a BigInt above. */
    type Uint64 = number | bigint;

    interface CollisionFilter {
        categoryBits?: number | string;
        maskBits?: number | string;
        groupIndex?: number;
    }

    interface Fixture extends CollisionFilter {
        type: 'box' | 'circle' | 'polygon' | 'chain' | 'edge';
        density?: number;
        friction?: number;
        restitution?: number;
        isSensor?: boolean;
        filter?: CollisionFilter;
        collision?: CollisionFilter;
        /** box: full width (x) and height (y). */
        size?: Point;
        /** box: a box at an offset from the body. */
        aabb?: Box;
        /** box: rotation in degrees. */
        angleDeg?: number;
        /** circle */
        radius?: number;
        /** circle: centre relative to the body */
        position?: Point;
        /** polygon (3 to 8) or chain (2 to 8) */
        vertices?: Point[];
        /** edge */
        start?: Point;
        end?: Point;
    }

    interface SpawnDescription {
        position?: Point;
        body?: {
            type?: 'static' | 'kinematic' | 'dynamic';
            linearDamping?: number;
            bullet?: boolean;
            fixture?: Fixture | Fixture[];
        };
    }

    interface RenderableDescription {
        type: 'box' | 'circle' | 'text' | 'polyline' | 'sprite' | 'panel' | 'tiles' | 'pointLight' | 'mesh' | 'particles';
        position?: Point;
        rotation?: number;
        scale?: Point;
        layer?: number;
        colour?: Colour;
        color?: Colour;
        aabb?: Box;
        [key: string]: unknown;
    }
}
