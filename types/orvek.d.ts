// "Orvek/*" modules: events, log, geometry, random numbers and the profiler.

declare module 'Orvek/Event' {
    /** "keyDown", "keyRepeat" and "keyUp" on the host: `key` and `code` name the physical key (0 to 100). */
    export interface KeyEvent { id: number; key: number; alt: boolean; control: boolean; shift: boolean; code: number; }
    /** "textInput" on the host: the text typed (UTF-8). */
    export interface TextInputEvent { id: number; text: string; }
    /** "resized" on the host: the window's new size in pixels. */
    export interface ResizedEvent { windowId: number; width: number; height: number; }
    /** "closed" on the host: a window's close button (naming it) or the console's end (without). */
    export interface ClosedEvent { windowId?: number; }
    export function emit(name: string, value: unknown): void;
    export function on(name: 'keyDown' | 'keyRepeat' | 'keyUp', listener: (event: KeyEvent) => void): void;
    export function on(name: 'textInput', listener: (event: TextInputEvent) => void): void;
    export function on(name: 'resized', listener: (event: ResizedEvent) => void): void;
    export function on(name: 'closed', listener: (event: ClosedEvent) => void): void;
    /** The lifecycle events of "Velmoradin/Network" (while `setEventDispatch` has `entityLifecycleEvents`). */
    export function on(name: 'entityCreated' | 'entityDeleted' | 'entityOwnershipChanged' | 'entityOwnershipRefused' |
                           'entityReplicationReset',
                       listener: (event: import('Velmoradin/Network').LifecycleEvent) => void): void;
    export function on(name: string, listener: (value: any) => void): void;
    export function off(name: string, listener: (value: any) => void): void;
    export function offAll(name: string): void;
}

declare module 'Orvek/Log' {
    export function debug(...values: unknown[]): null;
    export function info(...values: unknown[]): null;
    export function warn(...values: unknown[]): null;
    export function error(...values: unknown[]): null;
}

declare module 'Orvek/Geometry' {
    export function bearing(a: Velmoradin.Point, b: Velmoradin.Point): number;
    export function bearingTo(a: Velmoradin.Point, b: Velmoradin.Point): number;
    export function distance(a: Velmoradin.Point, b: Velmoradin.Point): number;
}

declare module 'Orvek/Random' {
    export function getInt(min: number, max: number): number;
    export function getFloat(min: number, max: number): number;
    export function getAngle(base: number, spread: number): number;
}

declare module 'Orvek/Profiler' {
    export interface Snapshot {
        enabled: boolean;
        elapsedMs: number;
        counters: { thread: string; name: string; calls: number; totalMs: number; maxMs: number; lastMs: number }[];
        gauges: { name: string; current: number; highWater: number }[];
    }
    export function setEnabled(on: unknown): boolean;
    export function isEnabled(): boolean;
    export function reset(): void;
    export function snapshot(): Snapshot;
}
