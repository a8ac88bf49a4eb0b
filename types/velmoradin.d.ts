// "Velmoradin/*" modules. Almost every export returns a promise; see docs/reference/.

declare module 'Velmoradin/Assets' {
    export function getText(path: string): Promise<string>;
    export function getBinary(path: string): Promise<number[]>;
    export function readDir(directory: string): Promise<string[]>;
    export function mount(source: string, destination?: string): Promise<true>;
    export function mountAdjacent(source: string, destination?: string): Promise<true>;
}

declare module 'Velmoradin/Data' {
    export function uInt32Base64(text: string): number[];
    export function read(path: string): string;
    export function retrieve(path: string): unknown;
    export function store(path: string, value: unknown): 0 | 1;
}

declare module 'Velmoradin/Board' {
    export interface EntityPresentation {
        localId: number;
        activationSequence: Velmoradin.Uint64;
        uid: Velmoradin.Uint64;
        position: Velmoradin.Point;
        bodyAabb: { hasFixtures: boolean; min: Velmoradin.Point; max: Velmoradin.Point };
        waypoints: { active: boolean; points: { x: number; y: number; type: 'user' | 'system' }[] };
    }
    export interface UiAttachmentOptions {
        worldOffset?: Velmoradin.Point;
        screenOffset?: Velmoradin.Point;
        worldPosition?: Velmoradin.Point;
        hideOffscreen?: boolean;
    }
    export function current(): number;
    export function create(): Promise<number>;
    export function start(board: number, options: { bootstrap?: string; args?: string[] } | undefined): Promise<true>;
    export function stop(board: number): Promise<true>;
    export function destroy(board: number): Promise<true>;
    export function signal(board: number, name: string): Promise<true>;
    export function post(board: number, name: string, payload: unknown): boolean;
    export function postHost(name: string, payload: unknown): boolean;
    export function isRunning(board: number): Promise<boolean>;
    export function list(): Promise<number[]>;
    export function attach(board: number, window: number): Promise<true>;
    export function attachOffset(board: number, window: number, offset: Velmoradin.Point): Promise<true>;
    export function detach(board: number): Promise<true>;
    export function getWindow(board: number): Promise<number | null>;
    export function getWindowAttachments(window: number): Promise<{ boardId: number; offset: Velmoradin.Point }[]>;
    export function entityPresentation(board: number, entity: number): Promise<EntityPresentation | null>;
    export function attachUI(board: number, entity: number, activation: Velmoradin.Uint64, window: number, element: number,
                             options: UiAttachmentOptions): Promise<boolean>;
    export function detachUI(board: number, entity: number, window: number, element: number): Promise<boolean>;
    export function createEntityOverlay(board: number, entity: number, activation: Velmoradin.Uint64,
                                        description: Velmoradin.RenderableDescription): Promise<number>;
    export function removeEntityOverlay(board: number, handle: number): Promise<true>;
}

declare module 'Velmoradin/Simulation' {
    export interface ConstraintDescription {
        type: 'distance' | 'weld' | 'prismatic' | 'revolute';
        entityA: number;
        entityB: number;
        collideConnected?: boolean;
        anchor?: Velmoradin.Point;
        anchorA?: Velmoradin.Point;
        anchorB?: Velmoradin.Point;
        axis?: Velmoradin.Point;
        length?: number;
        minLength?: number;
        maxLength?: number;
        stiffness?: number;
        damping?: number;
        /** radians */
        referenceAngle?: number;
        enableLimit?: boolean;
        lowerAngle?: number;
        upperAngle?: number;
        lowerTranslation?: number;
        upperTranslation?: number;
        enableMotor?: boolean;
        motorSpeed?: number;
        maxMotorTorque?: number;
        maxMotorForce?: number;
    }
    /** 1 steps without drawing, 3 steps and draws, 4 pauses, 6 reloads (host), 7 stops. */
    export function setRunState(state: 1 | 3 | 4 | 6 | 7): Promise<void>;
    export function quit(): Promise<void>;
    export function isHeadless(): Promise<boolean>;
    export function getClock(): Promise<{ engineTime: number; physicsTime: number; physicsStep: number }>;
    export function getPhysicsSettings(): Promise<{ velocityIterations: number; positionIterations: number }>;
    export function setPhysicsSettings(options: { velocityIterations?: number; positionIterations?: number }): Promise<void>;
    export function spawn(description: Velmoradin.SpawnDescription): Promise<number>;
    export function destroy(id: number): Promise<void>;
    export function isActive(id: number): Promise<boolean>;
    export function query(box: Velmoradin.Box): Promise<number[]>;
    export function createConstraint(options: ConstraintDescription): Promise<number>;
    export function destroyConstraint(id: number): Promise<boolean>;
    export function isConstraintActive(id: number): Promise<boolean>;
    export function getEntityConstraints(id: number): Promise<number[]>;
}

declare module 'Velmoradin/Navigation' {
    export interface NavigationOptions {
        agentRadius?: number;
        formationRadius?: number;
        safetyMargin?: number;
        maxDetourDistance?: number;
        maxObstacleCount?: number;
        maxCandidates?: number;
        maxCandidateCount?: number;
        maxEdges?: number;
        maxEdgeCount?: number;
        smoothingPasses?: number;
        includeDebugGeometry?: boolean;
        includeRejectedEdges?: boolean;
        ignoreEntities?: number[];
        ignoreEntityIds?: number[];
        ignoreWeldedAttachedEntities?: boolean;
    }
    export interface Diagnostics {
        status: 'direct' | 'solved' | 'partial' | 'failed' | 'limit_exceeded';
        reason: string;
        waypoints: Velmoradin.Point[];
        query: { from: Velmoradin.Point; to: Velmoradin.Point; agentRadius: number; formationRadius: number; clearance: number };
        cost: Record<string, number>;
        stages: { name: string; status: string }[];
        debug: Record<string, unknown>;
    }
    export function generateWaypoints(from: Velmoradin.Point, to: Velmoradin.Point,
                                      options: NavigationOptions | undefined): Promise<Velmoradin.Point[]>;
    export function diagnoseWaypoints(from: Velmoradin.Point, to: Velmoradin.Point,
                                      options: NavigationOptions | undefined): Promise<Diagnostics>;
}

declare module 'Velmoradin/Audio' {
    export interface PlayOptions {
        loop?: boolean;
        volume?: number;
        pitch?: number;
        bus?: string;
        position?: Velmoradin.Point;
        minDistance?: number;
        maxDistance?: number;
        rolloff?: number;
    }
    export function preload(path: string): Promise<number>;
    export function play(source: string | number, options: PlayOptions | undefined): Promise<number>;
    export function playMusic(path: string, options?: { loop?: boolean; volume?: number; pitch?: number; bus?: string }): Promise<number>;
    export function stopMusic(): Promise<true>;
    export function isMusicPlaying(): Promise<boolean>;
    export function stop(voice: number): Promise<true>;
    export function stopAll(): Promise<true>;
    export function setListener(point: Velmoradin.Point): Promise<true>;
    export function setEmitterPosition(voice: number, point: Velmoradin.Point): Promise<true>;
    export function setPitch(voice: number, pitch: number): Promise<true>;
    export function setMusicPitch(pitch: number): Promise<true>;
    export function setBusVolume(bus: string, volume: number): Promise<number>;
    export function getBusVolume(bus: string): Promise<number>;
    export function setMasterVolume(volume: number): Promise<number>;
    export function getMasterVolume(): Promise<number>;
}

declare module 'Velmoradin/Window' {
    export interface GpuDevice {
        id: string;
        index: number;
        name: string;
        type: string;
        vendorId: number;
        deviceId: number;
        apiVersion: number;
        driverVersion: number;
        driverId: number;
        driverName: string;
        driverInfo: string;
        conformanceVersion: { major: number; minor: number; subminor: number; patch: number };
        /** hexadecimal text */
        deviceUuid: string;
        driverUuid: string;
        pipelineCacheUuid: string;
        suitable: boolean;
        rejections: { code: string; message: string }[];
        extensions: string[];
        features: Record<'core' | 'vulkan11' | 'vulkan12' | 'vulkan13' | 'presentation', Record<string, boolean>>;
        /** Sizes are BigInt. */
        limits: Record<string, number | bigint | boolean | number[]>;
        sparseProperties: Record<string, boolean>;
        memory: {
            heaps: { index: number; size: bigint; flags: number; flagNames: string[] }[];
            types: { index: number; heapIndex: number; propertyFlags: number; propertyFlagNames: string[] }[];
        };
        queueFamilies: {
            index: number; queueFlags: number; queueFlagNames: string[]; queueCount: number; timestampValidBits: number;
            presentationSupport: boolean; minImageTransferGranularity: { width: number; height: number; depth: number };
        }[];
    }
    export interface DeviceRequest {
        window: {
            runtime: 'velmoradin'; title: string; role: null; logicalWidth: number; logicalHeight: number;
            fullscreen: boolean; transparent: false; display: null;
        };
        /** "" when no device is suitable. */
        preferredDeviceId: string;
        devices: GpuDevice[];
    }
    export type PostFxParam = { type: 'float' | 'int' | 'bool' | 'vec2' | 'vec3' | 'vec4'; value: unknown };
    export interface PostFxPass {
        id?: string;
        vert?: string;
        frag?: string;
        /** "scene_only" keeps the pass off the interface. */
        uiMode?: 'scene_only' | string;
        enabled?: boolean;
        params?: Record<string, PostFxParam>;
        bloomPyramid?: boolean;
        bloomFastMode?: boolean;
    }
    export interface PostFxConfig {
        enabled?: boolean;
        /** At most 64. */
        passes?: PostFxPass[];
    }
    export interface WindowOptions {
        width: number;
        height: number;
        title?: string;
        resizable?: boolean;
        state?: 'fullscreen';
        postFx?: PostFxConfig;
        /** Answers a device id of the request, directly or through a promise, within 5000 ms. */
        deviceSelector?: ((request: DeviceRequest) => string | Promise<string>) | null;
    }
    /** Channels on 0..255. */
    export interface LightColour { r: number; g: number; b: number; a?: number; }
    export interface SceneBackground {
        vert: string;
        frag: string;
        /** 0 to 4294967295; required (give 0 when the shader reads none). */
        seed: number;
        texture?: string;
        textureSemantic?: 'colour' | 'color' | 'data';
    }
    export interface SceneLighting {
        ambient: { colour: LightColour; intensity: number };
        directional?: { direction: { x: number; y: number; z: number }; colour: LightColour; intensity: number };
        /** 0 to 16, default 16 */
        maxPointLights?: number;
    }
    export function window(options: WindowOptions): Promise<number>;
    export function attach(window: number, board: number): Promise<true>;
    export function attachOffset(window: number, board: number, offset: Velmoradin.Point): Promise<true>;
    export function detach(window: number): Promise<true>;
    export function detachBoard(board: number): Promise<true>;
    export function close(): Promise<void>;
    export function getDisplayModes(window: number): Promise<{ width: number; height: number; refreshRate: number; desktop: boolean; fullscreen: boolean }[]>;
    export function setDisplay(window: number, options: { width: number; height: number; mode?: 'windowed' | 'borderless' | 'fullscreen'; fullscreen?: boolean; refreshRate?: number }): Promise<true>;
    export function setVisibility(window: number, visibility: 'restored' | 'minimised' | 'minimized' | 'maximised' | 'maximized'): Promise<true>;
    export function getState(window: number): Promise<{ visibility: 'restored' | 'minimised' | 'maximised'; fullscreen: boolean; resizable: boolean }>;
    export function getSize(window: number): Promise<{ width: number; height: number }>;
    export function getUiSize(window: number): Promise<{ width: number; height: number }>;
    export function setUiScaling(window: number, options: { referenceWidth?: number; referenceHeight?: number; mode?: 'expand' | 'fixed' | 'matchWidth' | 'matchHeight' }): Promise<boolean>;
    export function getClipboardText(): Promise<string>;
    export function setClipboardText(text: string): Promise<true>;
    export function setSceneBackground(window: number, options: SceneBackground): Promise<true>;
    export function clearSceneBackground(window: number): Promise<true>;
    export function setSceneLighting(window: number, options: SceneLighting): Promise<true>;
    export function clearSceneLighting(window: number): Promise<true>;
    /** A value that is not an object is the default chain (on, no passes). */
    export function setPostFx(window: number, config: PostFxConfig): Promise<true>;
    export function setPostFxEnabled(window: number, enabled: unknown): Promise<true>;
    export function setPostFxPassEnabled(window: number, pass: string, enabled: unknown): Promise<true>;
    export function setPostFxParam(window: number, pass: string, name: string, value: PostFxParam): Promise<true>;
    export function patchPostFxParams(window: number, pass: string, params: Record<string, PostFxParam>): Promise<true>;
}

declare module 'Velmoradin/Camera' {
    export function setWindow(window: number): Promise<void>;
    export function getWindow(): Promise<number | null>;
    export function clearWindow(): Promise<void>;
    export function getPosition(): Promise<Velmoradin.Point>;
    export function getFrame(): Promise<Velmoradin.Point>;
    export function setPosition(target: Velmoradin.Point, durationSeconds: number): Promise<void>;
    export function setFrame(size: Velmoradin.Point, durationSeconds: number): Promise<void>;
    export function setFrameScale(factor: number, durationSeconds: number): Promise<void>;
    export function addAnimation(definition: unknown): Promise<number>;
    export function startAnimation(index: number): Promise<void>;
    export function onAnimationEnd(index: number, callback: () => void): Promise<void>;
}

declare module 'Velmoradin/Image' {
    export function gradient(window: number, options: Record<string, unknown>): Promise<string>;
    export function destroy(window: number, name: string): Promise<boolean>;
    export function unload(window: number, key: string): Promise<boolean>;
    export function encode(window: number, options: { src: string; format?: 'png' }): Promise<Uint8Array>;
}

declare module 'Velmoradin/Screenshot' {
    export function capture(window: number, options: { id: string; mipmaps?: boolean }): Promise<{ texture: string; width: number; height: number }>;
}
