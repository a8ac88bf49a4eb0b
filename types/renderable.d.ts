// "Orvek/Renderable": changes renderables through handles issued to the calling board
// (getRenderable of "Velmoradin/Entity" or of "Orvek/UserInterface"). Every export takes the
// handle first and returns a promise, except addAnimation without key frames.

declare module 'Orvek/Renderable' {
    type Point = Velmoradin.Point;
    export interface Vec4 { x: number; y: number; z: number; w: number; }
    export interface ShaderDefinition { vert: string; frag: string; blend?: number | string; blendMode?: number | string; }
    /** Either vertex objects or a flat array of nine numbers per vertex (x, y, z, r, g, b, a, u, v). */
    export type MeshGeometry = Velmoradin.MeshGeometry;
    export interface PolylinePoint {
        x?: number;
        y?: number;
        position?: Point;
        space?: 'world';
        width?: number;
        colour?: Velmoradin.Colour;
        color?: Velmoradin.Colour;
    }
    export interface AtlasRect { min: Point; max: Point; }
    export type ParticleFrames = (AtlasRect | { aabb: AtlasRect })[]
        | { frames: (AtlasRect | { aabb: AtlasRect })[]; frameMode?: 'random' | 'over-lifetime'; frame?: number };
    export interface SpriteFrame {
        size?: Point;
        origin?: Point;
        aabb?: AtlasRect;
        colour?: { r?: number; g?: number; b?: number; a?: number };
    }
    export interface KeyFrame {
        time?: number;
        position?: Point;
        scale?: Point;
        origin?: Point;
        rotation?: number;
        colour?: Velmoradin.Colour;
        color?: Velmoradin.Colour;
        opacity?: number;
        ease?: unknown;
        looping?: boolean;
        noise?: unknown;
        [key: string]: unknown;
    }
    export interface ColourArea { id: number; start: number; end: number; colour: [number, number, number, number]; }
    export interface LocalBounds { min: Point; max: Point; centre: Point; center: Point; size: Point; }
    export interface TextMetrics { size: Point; lineAdvance: number; lineCount: number; }

    export function setTexture(handle: number, window: number, path: string): Promise<true>;
    export function clearTexture(handle: number): Promise<void>;
    export function setParticleTexture(handle: number, path: string): Promise<void>;
    export function setParticleConfig(handle: number, config: Record<string, unknown>): Promise<void>;
    export function startParticles(handle: number): Promise<void>;
    export function stopParticles(handle: number): Promise<void>;
    /** `count` is taken as an unsigned 32-bit integer. */
    export function burstParticles(handle: number, count: number): Promise<void>;
    export function clearParticles(handle: number): Promise<void>;
    export function setParticleFrames(handle: number, frames: ParticleFrames): Promise<void>;
    export function setSpriteFrame(handle: number, index: number): Promise<void>;
    export function addSpriteFrame(handle: number, frame: SpriteFrame): Promise<void>;

    export function setText(handle: number, text: unknown): Promise<void>;
    export function setTextSize(handle: number, size: number): Promise<void>;
    /** Unit channels; a missing alpha is opaque. */
    export function setTextColour(handle: number, colour: { r?: number; g?: number; b?: number; a?: number }): Promise<void>;
    export function addColourArea(handle: number, start: number, end: number, colour: Velmoradin.Colour): Promise<number>;
    export function addColorArea(handle: number, start: number, end: number, colour: Velmoradin.Colour): Promise<number>;
    export function listColourAreas(handle: number): Promise<ColourArea[]>;
    export function listColorAreas(handle: number): Promise<ColourArea[]>;
    export function deleteColourArea(handle: number, id: number): Promise<boolean>;
    export function deleteColorArea(handle: number, id: number): Promise<boolean>;
    export function setTextFont(handle: number, window: number, font: string): Promise<void>;
    /** 0 left, 1 centre, 2 right. */
    export function setTextJustify(handle: number, value: number): Promise<void>;
    /** 0 top, 1 middle, 2 bottom. */
    export function setTextVerticalAlign(handle: number, value: number): Promise<void>;
    /** 0 none, 1 word wrap, 2 justified. */
    export function setTextLayoutMode(handle: number, value: number): Promise<void>;
    /** 0 font metrics, 1 ink. */
    export function setTextMetricsBasis(handle: number, value: number): Promise<void>;
    export function setTextLetterSpacing(handle: number, spacing: number): Promise<void>;
    export function setTextLineSpacing(handle: number, spacing: number): Promise<void>;

    export function setShader(handle: number, window: number, shader: ShaderDefinition): Promise<true>;
    export function clearShader(handle: number): Promise<void>;
    export function setShaderParams(handle: number, first: Vec4, second: Vec4): Promise<void>;
    export function setGeometry(handle: number, geometry: MeshGeometry): Promise<true>;
    export function setMeshGeometry(handle: number, geometry: MeshGeometry): Promise<true>;
    /** A value that is not an array gives no points. */
    export function setPolylinePoints(handle: number, points: PolylinePoint[]): Promise<true>;

    /** `false` at once, without a promise, when there are no key frames. */
    export function addAnimation(handle: number, frames: KeyFrame[]): Promise<number> | false;
    export function updateAnimation(handle: number, index: number, frames: KeyFrame[], time: number): Promise<void>;
    export function startAnimation(handle: number, index: number, time: number): Promise<void>;
    export function stopAnimation(handle: number, time: number): Promise<void>;
    export function onAnimationEnd(handle: number, index: number, callback: (time: number) => void): Promise<void>;

    export function setEnabled(handle: number, enabled: unknown): Promise<void>;
    export function setLayer(handle: number, layer: number): Promise<void>;
    export function setScale(handle: number, scale: Point): Promise<void>;
    export function getScale(handle: number): Promise<Point>;
    export function setOffset(handle: number, offset: Point): Promise<void>;
    export function getOffset(handle: number): Promise<Point>;
    export function getBounds(handle: number): Promise<LocalBounds>;
    export function getSize(handle: number): Promise<Point>;
    export function measureText(handle: number): Promise<TextMetrics>;

    /** `cell` is a column (x) and a row (y). */
    export function getTile(handle: number, cell: Point): Promise<number>;
    export function setTile(handle: number, cell: Point, id: number): Promise<void>;
    export function getTileCoord(handle: number, position: Point): Promise<Point>;
    export function getMapData(handle: number): Promise<number[]>;
    export function setMapData(handle: number, ids: number[]): Promise<void>;
}
