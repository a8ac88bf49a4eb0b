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
        /** Drawn with the entity in slots 0, 1, ... (at most 1,024). */
        renderable?: RenderableDescription | RenderableDescription[];
    }

    /** SPIR-V files of the mounted tree; ignored unless both are given. */
    interface ShaderDescription { vert: string; frag: string; blend?: number | string; blendMode?: number | string; }
    interface Material {
        receivesLight?: boolean;
        texture?: string;
        normalTexture?: string;
        surfaceTexture?: string;
        emissiveTexture?: string;
        auxiliaryTexture?: string;
        params?: [number, number, number, number];
        ambientShader?: string;
        directionalShader?: string;
        pointShader?: string;
        roughness?: number;
        metallic?: number;
        emissiveStrength?: number;
    }
    /** Keys every renderable description reads. */
    interface RenderableCommon {
        /** Offset from the entity. */
        position?: Point;
        /** Degrees. */
        rotation?: number;
        scale?: Point;
        layer?: number;
        texture?: string;
        textureSemantic?: string | number;
        textureLoad?: string | number;
        shader?: ShaderDescription;
        receivesLight?: boolean;
        normalTexture?: string;
        font?: string;
        material?: Material;
    }
    interface BoxDescription extends RenderableCommon {
        type: 'box';
        aabb?: Box;
        colour?: Colour;
        cornerRadius?: number;
        cornerResolution?: number;
        /** Outline width; 0 fills. */
        inset?: number;
    }
    interface CircleDescription extends RenderableCommon {
        type: 'circle';
        aabb?: Box;
        colour?: Colour;
        resolution?: number;
        inset?: number;
        /** Degrees, for arcs. */
        start?: number;
        end?: number;
    }
    interface TextDescription extends RenderableCommon {
        type: 'text';
        string?: string;
        /** Whole pixels, 1 to 1,024. */
        size?: number;
        colour?: Colour;
        justify?: 'left' | 'centre' | 'right';
    }
    interface PolylinePoint {
        x?: number;
        y?: number;
        position?: Point;
        width?: number;
        colour?: Colour;
        color?: Colour;
        space?: 'world' | 'local';
    }
    interface PolylineDescription extends RenderableCommon {
        type: 'polyline';
        points?: (Point | PolylinePoint)[];
        width?: number;
        colour?: Colour;
        color?: Colour;
        widthSpace?: 'world' | 'screen';
    }
    /** Every key but `colour` is read: a frame without one of them throws. */
    interface SpriteFrame {
        size: Point;
        origin: Point;
        /** The frame's rectangle in texture pixels. */
        aabb: Box;
        colour?: Colour;
    }
    interface SpriteDescription extends RenderableCommon {
        type: 'sprite';
        frames?: SpriteFrame[];
    }
    interface PanelDescription extends RenderableCommon {
        type: 'panel';
        frames?: SpriteFrame[];
        mode?: 'stretched' | 'sliced' | 'cover';
    }
    interface TilesDescription extends RenderableCommon {
        type: 'tiles';
        size: Point;
        textureSize: Point;
        /** Whole columns and rows, at most 1,048,576 cells. */
        mapSize: Point;
        /** One id per cell, row by row. */
        tileData: number[];
    }
    interface PointLightDescription extends RenderableCommon {
        type: 'pointLight';
        radius: number;
        intensity: number;
        height?: number;
        colour?: Colour;
        color?: Colour;
        offset?: Point;
    }
    interface MeshGeometry {
        /** Vertex objects, or nine numbers per vertex (x, y, z, r, g, b, a, u, v). */
        vertex: number[] | MeshVertex[];
        indices: number[];
    }
    interface MeshVertex {
        pos?: number[];
        x?: number; y?: number; z?: number;
        color?: number[]; colour?: number[];
        r?: number; g?: number; b?: number; a?: number;
        uv?: [number, number];
        u?: number; v?: number;
    }
    interface MeshDescription extends RenderableCommon {
        type: 'mesh';
        geometry?: MeshGeometry;
        vertex?: MeshGeometry['vertex'];
        indices?: number[];
    }
    interface ParticleModules {
        main?: Record<string, unknown>;
        emission?: Record<string, unknown>;
        shape?: Record<string, unknown>;
        motion?: Record<string, unknown>;
        appearance?: Record<string, unknown>;
    }
    interface ParticlesDescription extends RenderableCommon, ParticleModules {
        type: 'particles';
        config?: ParticleModules;
        frames?: ({ min: Point; max: Point } | { aabb: { min: Point; max: Point } })[];
        frameMode?: 'random' | 'over-lifetime';
        /** Frames per second for "over-lifetime". */
        frame?: number;
    }
    /** A renderable description: a `type` and that type's keys (docs/reference/README.md). */
    type RenderableDescription = BoxDescription | CircleDescription | TextDescription | PolylineDescription
        | SpriteDescription | PanelDescription | TilesDescription | PointLightDescription | MeshDescription
        | ParticlesDescription;
}
