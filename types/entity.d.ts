// "Velmoradin/Entity": boards only. Every export returns a promise; directions given to
// setters are in degrees, `getBodyState().angle` in radians.

declare module 'Velmoradin/Entity' {
    type Point = Velmoradin.Point;
    export interface Locomotion {
        enabled?: boolean;
        maxSpeed?: number;
        adjust?: number;
        turn?: number;
        arriveDistance?: number;
        shortAdjustDistance?: number;
        faceTravelDirection?: boolean;
        directWaypointThrust?: boolean;
        directTravel?: boolean;
    }
    export interface Identity {
        enabled?: boolean;
        uid?: number;
        faction?: number;
        category?: number;
        handle?: string;
        label?: string;
    }
    export type WaypointType = 'user' | 'system';
    export type Waypoint = Point & { type?: WaypointType; kind?: WaypointType };
    export interface BodyState {
        hasBody: boolean;
        /** radians */
        angle: number;
        x: number;
        y: number;
        awake: boolean;
        angularVelocity: number;
        fixedRotation: boolean;
        bullet: boolean;
        jointCount: number;
        fixtureCount: number;
    }
    export interface Hit {
        entityId: number;
        otherEntityId: number;
        uid: number;
        otherUid: number;
        position: Point;
        normal: Point;
        approachSpeed: number;
        fixtureIndex: number;
        otherFixtureIndex: number;
    }
    export interface ProjectileSnapshot {
        position: Point;
        direction: number;
        linearVelocity: Point;
        bodyPosition: Point;
        bodyDirection: number;
        angularVelocity: number;
        bodyEnabled: boolean;
        renderEnabled: boolean;
        replicationGeneration: number;
        physicsStep: number;
        physicsTime: number;
    }

    export function setTravelVector(id: number, vector: Point): Promise<void>;
    export function setTravelAngle(id: number, degrees: number): Promise<void>;
    export function setTravelSpeed(id: number, speed: number): Promise<void>;
    export function getTravelSpeed(id: number): Promise<number>;
    export function getLocomotionThrust(id: number): Promise<Point>;
    export function getPosition(id: number): Promise<Point>;
    export function getDirection(id: number): Promise<number>;
    export function setTransform(id: number, position: Point, degrees: number): Promise<boolean>;

    export function activateProjectile(id: number, options: {
        position?: Point; direction?: number; speed?: number; weaponId?: number; inheritWeaponDirection?: boolean;
        muzzleOffset?: number; activationId?: number; collision?: Velmoradin.CollisionFilter;
    }): Promise<{ position: Point; weaponPosition: Point; direction: number }>;
    export function deactivateProjectile(id: number): Promise<void>;
    export function getReplicationGeneration(id: number): Promise<number>;
    export function getProjectileSnapshot(id: number): Promise<ProjectileSnapshot>;

    export function setIdentity(id: number, options: Identity): Promise<void>;
    export function getIdentity(id: number): Promise<Required<Identity>>;
    export function setLogic(id: number, options: { enabled?: boolean; minIntervalSeconds?: number }): Promise<void>;
    export function getLogic(id: number): Promise<{ enabled: boolean; minIntervalSeconds: number }>;
    export function setLocomotion(id: number, options: Locomotion): Promise<void>;
    export function getLocomotion(id: number): Promise<Required<Locomotion>>;

    export function setWaypointOptions(id: number, options: { enabled?: boolean; closeEnoughDistance?: number }): Promise<void>;
    export function enqueueWaypoint(id: number, waypoint: Waypoint): Promise<void>;
    export function setWaypoints(id: number, waypoints: Waypoint[]): Promise<void>;
    export function popWaypoint(id: number): Promise<boolean>;
    export function clearWaypoints(id: number): Promise<void>;
    export function getWaypoints(id: number, type?: WaypointType | { type?: WaypointType; kind?: WaypointType }): Promise<{
        enabled: boolean; active: boolean; closeEnoughDistance: number; points: { x: number; y: number; type: WaypointType }[];
    }>;

    export function defineDataField(id: number, name: string, type: string): Promise<true>;
    export function removeDataField(id: number, name: string): Promise<boolean>;
    export function setDataValue(id: number, name: string, index: number, text: string): Promise<true>;
    export function getDataValue(id: number, name: string, index: number): Promise<string>;
    export function getDataType(id: number, name: string): Promise<string | null>;
    export function listDataFields(id: number): Promise<{ key: string; type: string }[]>;

    export function addForce(id: number, force: Point, point: Point): Promise<void>;
    export function addForceToCenter(id: number, force: Point): Promise<void>;
    export function setLinearVelocity(id: number, velocity: Point): Promise<void>;
    export function getLinearVelocity(id: number): Promise<Point>;
    export function setBodyBullet(id: number, bullet: boolean): Promise<boolean>;
    export function setBodyEnabled(id: number, enabled: boolean): Promise<void>;
    export function setHitOptions(id: number, options: { disableBody?: boolean }): Promise<void>;
    export function getBodyState(id: number): Promise<BodyState>;
    export function getBodyAabb(id: number): Promise<{
        hasBody: boolean; hasFixtures: boolean; min: Point; max: Point; centre: Point; center: Point; size: Point;
    }>;
    export function raycast(id: number, start: Point, end: Point): Promise<{ hit: boolean; fraction: number; point: Point; normal: Point }>;
    export function createFixture(id: number, fixture: Velmoradin.Fixture): Promise<void>;
    export function destroyFixtures(id: number): Promise<void>;
    export function replaceFixtures(id: number, fixtures: Velmoradin.Fixture[]): Promise<void>;
    export function setCollisionFilter(id: number, filter: Velmoradin.CollisionFilter): Promise<void>;
    export function getContacts(id: number): Promise<number[]>;

    export function interrupt(id: number): Promise<void>;
    /** The callback's answer is the wait in seconds until its next call (undefined keeps the last). */
    export function registerUpdate(id: number, callback: (dt: number, time: number) => number | void): Promise<void>;
    export function registerLocalUpdate(id: number, callback: (dt: number, time: number) => number | void): Promise<void>;
    export function registerHit(id: number, callback: (hit: Hit) => void): Promise<void>;
    export function registerWaypointChanged(id: number, callback: (id: number) => void): Promise<void>;
    export function registerDataChanged(id: number, callback: (id: number) => void): Promise<void>;
    export function unregisterDataChanged(id: number): Promise<void>;
    export function unregisterWaypointChanged(id: number): Promise<void>;

    /** Key frames of an animation, as "Orvek/Renderable" takes them. */
    export type KeyFrame = import('Orvek/Renderable').KeyFrame;
    /** Colour channels on 0..255. */
    export interface Rgba { r: number; g: number; b: number; a: number; }

    /** Resolves `true` when the pin was made, `false` when the window or element is not this board's. */
    export function attachUI(id: number, window: number, element: number, options: {
        worldOffset?: Point; screenOffset?: Point; hideOffscreen?: unknown;
    }): Promise<boolean>;
    export function detachUI(id: number, window: number, element: number): Promise<boolean>;

    // Renderables sit in numbered slots of the entity; `index` is the slot.
    /** Resolves with the new slot index. */
    export function createRenderable(id: number, description: Velmoradin.RenderableDescription): Promise<number>;
    export function replaceRenderable(id: number, index: number, description: Velmoradin.RenderableDescription): Promise<void>;
    export function destroyRenderable(id: number, index: number): Promise<void>;
    /** A new handle for "Orvek/Renderable" (0 when it cannot be registered). */
    export function getRenderable(id: number, index: number): Promise<number>;
    export function addAnimation(id: number, index: number, frames: KeyFrame[]): Promise<number>;
    export function updateAnimation(id: number, index: number, animation: number, frames: KeyFrame[]): Promise<void>;
    export function startAnimation(id: number, index: number, animation: number): Promise<void>;
    export function stopAnimation(id: number, index: number): Promise<void>;
    export function onAnimationEnd(id: number, index: number, animation: number,
                                   callback: ((time: number) => void) | null | undefined): Promise<void>;
    export function setSpriteFrame(id: number, index: number, frame: number): Promise<void>;
    export function getRenderScale(id: number, index: number): Promise<Point>;
    export function setRenderScale(id: number, index: number, scale: Point): Promise<void>;
    export function getRenderColour(id: number, index: number): Promise<Rgba>;
    export function getRenderColor(id: number, index: number): Promise<Rgba>;
    /** Exactly four finite numbers. */
    export function setRenderMaterialParams(id: number, index: number, params: number[]): Promise<void>;
    export function setRenderColour(id: number, index: number, colour: Partial<Rgba>): Promise<void>;
    export function setRenderColor(id: number, index: number, color: Partial<Rgba>): Promise<void>;
    export function setRenderBoxInset(id: number, index: number, inset: number): Promise<void>;
    export function getTileCoord(id: number, index: number, point: Point): Promise<Point>;
    export function getTile(id: number, index: number, cell: Point): Promise<number>;
    export function setTile(id: number, index: number, cell: Point, tile: number): Promise<void>;
    export function getMapData(id: number, index: number): Promise<number[]>;
    export function setMapData(id: number, index: number, ids: number[]): Promise<void>;
    export function getRenderLayer(id: number, index: number): Promise<number>;
    export function setRenderLayer(id: number, index: number, layer: number): Promise<void>;
    export function getRenderOffset(id: number, index: number): Promise<Point>;
    export function setRenderOffset(id: number, index: number, offset: Point): Promise<void>;
    export function getRenderEnabled(id: number, index: number): Promise<boolean>;
    export function setRenderEnabled(id: number, index: number, enabled: unknown): Promise<void>;
    export function setText(id: number, index: number, text: unknown): Promise<void>;
}
