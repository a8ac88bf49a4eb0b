// "Orvek/UserInterface" and "Orvek/Input": the retained interface of a window as the calling
// board sees it, and gestures on a whole window. Every export returns a promise, except
// updateAnimation without key frames; setters resolve false for an element or window that
// does not exist.

declare namespace Orvek {
    type Point = Velmoradin.Point;
    /** The event object handed to every input handler, element-level or window-level. */
    interface InputEvent {
        kind: 'press' | 'activate' | 'hover' | 'drag' | 'scroll' | 'longPress' | 'doubleActivate' | 'transform';
        phase?: string;
        interactionId: string;
        windowId: number;
        targetId: number;
        ownerId: number;
        source: string;
        button: string;
        inside: boolean;
        timestamp: number;
        /** "mouse" for the mouse, the finger id as text for touches. */
        pointerIds: string[];
        position: Point;
        canvas: Point;
        local: Point;
        start: Point;
        delta: Point;
        displacement: Point;
        modifiers: { shift: boolean; control: boolean; alt: boolean; meta: boolean };
        pressure?: number;
        contactSize?: { major: number; minor: number };
        contactOrientation?: number;
        reason?: string;
        /** scroll events of a scrolling element */
        nativeScroll?: true;
        coasting?: boolean;
        scrollOffset?: Point;
        scrollLimit?: Point;
        velocity?: Point;
        /** wheel and touch scroll events */
        scroll?: Point;
        unit?: string;
        scrollSource?: string;
        /** transform events */
        translation?: Point;
        scale?: number;
        rotation?: number;
        world?: Point;
        startWorld?: Point;
    }
    type InputHandler = ((event: InputEvent) => void) | null | undefined;
    interface InputHandlers {
        onPress?: InputHandler;
        onActivate?: InputHandler;
        onHover?: InputHandler;
        onDrag?: InputHandler;
        onScroll?: InputHandler;
        onLongPress?: InputHandler;
        onDoubleActivate?: InputHandler;
        onTransform?: InputHandler;
    }
    interface InputOptions {
        buttons?: ('primary' | 'secondary' | 'middle' | 'back' | 'forward' | 'other')[];
        mouseTolerance?: number;
        touchTolerance?: number;
        longPressMs?: number;
        doubleActivateMs?: number;
        dragAxis?: 'any' | 'both' | 'x' | 'y';
        blockInput?: boolean;
    }
}

declare module 'Orvek/UserInterface' {
    type Point = Velmoradin.Point;
    type Box = Velmoradin.Box;
    type Colour = Velmoradin.Colour;
    type Handler = Orvek.InputHandler;
    export type InputEvent = Orvek.InputEvent;
    export type InputOptions = Orvek.InputOptions;
    /** Along x "start"/"left", "center"/"centre"/"middle", "end"/"right"; along y "start"/"top", ..., "end"/"bottom". */
    export type AlignWord = 'start' | 'left' | 'top' | 'center' | 'centre' | 'middle' | 'end' | 'right' | 'bottom';
    export interface Insets { t?: number; r?: number; b?: number; l?: number; }
    export interface Layout {
        type?: 'row' | 'column' | 'grid' | string | null;
        wrap?: boolean | null;
        wrapLimit?: number | null;
        gap?: number | { x?: number; y?: number } | null;
        padding?: Insets | null;
        justifyContent?: AlignWord | 'space-between' | null;
        alignItems?: AlignWord | null;
        gridColumns?: number | null;
        gridRows?: number | null;
        columnGap?: number | null;
        rowGap?: number | null;
        gridFlowByRow?: boolean | null;
        gridAlignItems?: AlignWord | null;
        gridJustifyItems?: AlignWord | null;
    }
    export interface ScrollOptions {
        axis?: 'x' | 'y' | 'both' | 'any';
        enabled?: boolean;
        wheelStep?: number;
        friction?: number;
        minVelocity?: number;
        stopDelayMs?: number;
    }
    /** A number, "auto" or a text whose leading number is taken ("40px"). */
    export type LayoutLength = number | string;
    export interface ItemLayout {
        margin?: Insets;
        size?: { x?: LayoutLength; y?: LayoutLength };
        flexGrow?: number;
        flexShrink?: number;
        order?: number;
        position?: Point;
        aabb?: Box;
        width?: LayoutLength;
        height?: LayoutLength;
        alignSelf?: AlignWord;
        gridColumn?: number;
        gridRow?: number;
        gridColumnSpan?: number;
        gridRowSpan?: number;
        minWidth?: number;
        minHeight?: number;
        maxWidth?: number;
        maxHeight?: number;
    }
    export interface ElementRenderable {
        type: 'box' | 'circle' | 'panel' | 'sprite' | 'mesh' | 'polyline' | 'particles' | 'text' | 'none';
        position?: Point;
        origin?: Point;
        scale?: Point;
        rotation?: number;
        [key: string]: unknown;
    }
    export interface ElementSpec extends Orvek.InputHandlers {
        id?: string;
        layout?: Layout;
        renderable?: ElementRenderable;
        inputOptions?: InputOptions;
        scroll?: boolean | ScrollOptions;
        inheritAnimation?: boolean;
        opacityMode?: string;
        clipToBounds?: boolean;
        clipToMask?: boolean;
        clipMaskAlphaThreshold?: number;
        contentPositioning?: string;
        item?: ItemLayout;
        contentAlign?: string | { x?: string; y?: string };
        /** Specifications, or ids of existing elements to adopt. */
        child?: (ElementSpec | number)[];
    }
    export interface LayoutBatchItem { id: number; enabled?: boolean; position?: Point; size?: Point; }
    export type Frame = import('Orvek/Renderable').LocalBounds;
    export type ShaderDefinition = import('Orvek/Renderable').ShaderDefinition;
    export type MeshGeometry = import('Orvek/Renderable').MeshGeometry;
    export type ColourArea = import('Orvek/Renderable').ColourArea;
    export interface ShaderParams { v0?: number[]; v1?: number[]; }
    export type KeyFrame = import('Orvek/Renderable').KeyFrame & { circleStart?: number; shaderParams?: unknown };

    export function createElement(window: number, spec: ElementSpec): Promise<number>;

    export function applyLayoutBatch(window: number, items: LayoutBatchItem[]): Promise<boolean>;
    export function attachRoot(window: number, element: number): Promise<boolean>;
    export function attach(window: number, parent: number, child: number): Promise<boolean>;
    export function setElementId(window: number, element: number, name: string): Promise<true>;
    /** -1 when no element has the name, 0 when the window does not exist. */
    export function getElementById(window: number, name: string): Promise<number>;
    export function detach(window: number, parent: number, child: number): Promise<boolean>;
    export function destroyElement(window: number, element: number): Promise<boolean>;

    export function setPosition(window: number, element: number, position: Point): Promise<boolean>;
    export function setOrigin(window: number, element: number, origin: Point): Promise<boolean>;
    export function setScale(window: number, element: number, scale: Point): Promise<boolean>;
    export function setRotation(window: number, element: number, degrees: number): Promise<boolean>;
    export function setEnabled(window: number, element: number, enabled: boolean): Promise<boolean>;
    export function setLayout(window: number, element: number, options: Layout): Promise<boolean>;
    export function setInheritAnimation(window: number, element: number, inherit: boolean): Promise<boolean>;
    export function setOpacityMode(window: number, element: number, mode: 'composite' | string): Promise<boolean>;
    export function setContentAlign(window: number, element: number, alignment: 'fill' | AlignWord | string | { x?: string; y?: string }): Promise<boolean>;
    export function setContentPositioning(window: number, element: number, positioning: 'raw' | string): Promise<boolean>;
    export function setClipToBounds(window: number, element: number, clip: boolean): Promise<boolean>;
    export function setClipToMask(window: number, element: number, clip: boolean): Promise<boolean>;
    export function setClipMaskAlphaThreshold(window: number, element: number, threshold: number): Promise<boolean>;

    export function setScroll(window: number, element: number, scroll: boolean | ScrollOptions): Promise<boolean>;
    export function stopScroll(window: number, element: number): Promise<boolean>;
    export function scrollTo(window: number, element: number, offset: Point): Promise<boolean>;
    export function getScrollOffset(window: number, element: number): Promise<Point>;
    export function setHitTarget(window: number, element: number, hitTarget: unknown): Promise<boolean>;
    export function setOnPress(window: number, element: number, handler: Handler): Promise<boolean>;
    export function setOnActivate(window: number, element: number, handler: Handler): Promise<boolean>;
    export function setOnHover(window: number, element: number, handler: Handler): Promise<boolean>;
    export function setOnDrag(window: number, element: number, handler: Handler): Promise<boolean>;
    export function setOnScroll(window: number, element: number, handler: Handler): Promise<boolean>;
    export function setOnLongPress(window: number, element: number, handler: Handler): Promise<boolean>;
    export function setOnDoubleActivate(window: number, element: number, handler: Handler): Promise<boolean>;
    export function setOnTransform(window: number, element: number, handler: Handler): Promise<boolean>;
    export function setInputOptions(window: number, element: number, options: InputOptions): Promise<boolean>;

    export function setMargin(window: number, element: number, margin: Insets): Promise<boolean>;
    export function setLayoutSize(window: number, element: number, size: { x?: LayoutLength; y?: LayoutLength }): Promise<boolean>;
    export function setLayoutPosition(window: number, element: number, position: Point): Promise<boolean>;
    export function setLayoutAABB(window: number, element: number, box: Box): Promise<boolean>;
    export function setLayoutOrder(window: number, element: number, order: number): Promise<boolean>;
    export function setGrow(window: number, element: number, grow: number): Promise<boolean>;

    export function setTexture(window: number, element: number, path: string): Promise<true>;
    export function clearTexture(window: number, element: number): Promise<boolean>;
    export function setShader(window: number, element: number, definition: ShaderDefinition): Promise<true>;
    export function clearShader(window: number, element: number): Promise<boolean>;
    export function setGeometry(window: number, element: number, geometry: MeshGeometry): Promise<true>;
    export function setShaderParams(window: number, params: ShaderParams): Promise<boolean>;
    export function setElementShaderParams(window: number, element: number, params: ShaderParams): Promise<true>;
    export function setSpriteFrame(window: number, element: number, frame: number): Promise<true>;
    export function setPanelSlice(window: number, element: number, slice: { top?: number; right?: number; bottom?: number; left?: number }): Promise<true>;

    export function setTextString(window: number, element: number, text: string): Promise<true>;
    /** A whole number of 1 to 1024. */
    export function setTextSize(window: number, element: number, size: number): Promise<true>;
    export function setTextLetterSpacing(window: number, element: number, spacing: number): Promise<true>;
    export function setTextLineSpacing(window: number, element: number, spacing: number): Promise<true>;
    export function setTextColour(window: number, element: number, colour: Colour): Promise<true>;
    export function setTextColor(window: number, element: number, colour: Colour): Promise<true>;
    export function addColourArea(window: number, element: number, start: number, end: number, colour: Colour): Promise<number>;
    export function addColorArea(window: number, element: number, start: number, end: number, colour: Colour): Promise<number>;
    export function listColourAreas(window: number, element: number): Promise<ColourArea[]>;
    export function listColorAreas(window: number, element: number): Promise<ColourArea[]>;
    export function deleteColourArea(window: number, element: number, id: number): Promise<boolean>;
    export function deleteColorArea(window: number, element: number, id: number): Promise<boolean>;
    export function setTextFont(window: number, element: number, font: string): Promise<boolean>;
    export function setTextJustify(window: number, element: number, word: 'left' | 'centre' | 'center' | 'right' | string): Promise<true>;
    export function setTextVerticalAlign(window: number, element: number, word: 'top' | 'centre' | 'center' | 'end' | string): Promise<true>;
    export function setTextLayoutMode(window: number, element: number,
                                      word: 'word-wrap' | 'wordWrap' | 'wrap' | 'justify' | 'justified' | 'fully-justified' | string): Promise<true>;
    export function setTextMetricsBasis(window: number, element: number, word: 'ink' | string): Promise<true>;
    export function setTextAabb(window: number, element: number, box: Box): Promise<true>;
    export function clearTextAabb(window: number, element: number): Promise<true>;

    export function setCircleColour(window: number, element: number, colour: Colour): Promise<true>;
    export function setCircleColor(window: number, element: number, colour: Colour): Promise<true>;
    export function setPanelColour(window: number, element: number, colour: Colour): Promise<true>;
    export function setPanelColor(window: number, element: number, colour: Colour): Promise<true>;
    export function setBoxColour(window: number, element: number, colour: Colour): Promise<true>;
    export function setBoxColor(window: number, element: number, colour: Colour): Promise<true>;
    export function setCircleInset(window: number, element: number, inset: number): Promise<true>;
    export function setCircleStart(window: number, element: number, degrees: number): Promise<true>;
    export function setCircleEnd(window: number, element: number, degrees: number): Promise<true>;
    /** At most 32767; fewer than 3 count as 3. */
    export function setCircleResolution(window: number, element: number, segments: number): Promise<true>;
    export function setCircleRect(window: number, element: number, box: Box): Promise<true>;

    /** A handle for "Orvek/Renderable" sharing the element's renderable. */
    export function getRenderable(window: number, element: number): Promise<number>;
    export function getRenderableBounds(window: number, element: number): Promise<Frame>;
    export function getRenderableSize(window: number, element: number): Promise<Point>;
    export function measureText(window: number, element: number): Promise<import('Orvek/Renderable').TextMetrics>;
    export function getTextCaretPosition(window: number, element: number, index: number): Promise<Point>;
    export function hitTestText(window: number, element: number, point: Point): Promise<number>;
    export function getElementFrame(window: number, element: number): Promise<Frame>;
    export function setFontOptions(window: number, font: string, options: { mipmaps?: boolean; lightHinting?: boolean }): Promise<boolean>;

    /** Resolves with the new index, or -1 (no frames, no renderable). */
    export function addAnimation(window: number, element: number, frames: KeyFrame[]): Promise<number>;
    /** `false` at once, without a promise, when `frames` holds none. */
    export function updateAnimation(window: number, element: number, index: number, frames: KeyFrame[]): Promise<boolean> | false;
    export function startAnimation(window: number, element: number, index: number): Promise<boolean>;
    export function stopAnimation(window: number, element: number): Promise<boolean>;
    export function setAnimationTime(window: number, element: number, index: number, time: number): Promise<boolean>;
    export function clearAnimationTime(window: number, element: number): Promise<boolean>;
    export function onAnimationEnd(window: number, element: number, index: number,
                                   callback: ((time: number) => void) | null | undefined): Promise<boolean>;
}

declare module 'Orvek/Input' {
    export type InputEvent = Orvek.InputEvent;
    /** Replaces the board's whole set of window-level handlers; `{}` clears them. */
    export function setHandlers(window: number, handlers: Orvek.InputHandlers): Promise<boolean>;
    /** Replaces the window's default gesture options with the whole record. */
    export function setOptions(window: number, options: Orvek.InputOptions): Promise<boolean>;
}
