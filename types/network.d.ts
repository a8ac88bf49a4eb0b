// "Velmoradin/Network": every board and the host. Every export returns a promise.

declare module 'Velmoradin/Network' {
    type Point = Velmoradin.Point;
    export type AuthState = 'disabled' | 'pending' | 'accepted' | 'rejected';
    export interface Connection {
        id: number;
        host: string;
        port: number;
        connected: boolean;
        incoming: boolean;
        clientOnly: boolean;
        authState: AuthState;
        authRequired: boolean;
        focus: Velmoradin.Bounds | null;
        authNonce?: string;
    }
    export interface Message { connectionId: number; topic: string; payload: string; }
    export interface Offer { connectionId: number; remoteEntityId: number; uid: number; }
    export interface EventDispatch {
        messageEvents: boolean;
        entityLifecycleEvents: boolean;
        maxMessagesPerTick: number;
        maxEntityLifecycleEventsPerTick: number;
    }
    export interface AuthConfig { enabled: boolean; timeoutMs: number; allowUnauthenticatedMessages: boolean; }
    export interface ReplicationMask {
        position: boolean; rotation: boolean; linearVelocity: boolean; angularVelocity: boolean; travel: boolean;
        identity: boolean; logic: boolean; data: boolean; locomotion: boolean; waypoint: boolean;
    }
    export interface LifecycleEvent {
        type: 'created' | 'deleted' | 'ownershipChanged' | 'ownershipRefused' | 'replicationReset';
        localEntityId: number;
        uid: number;
        replicationGeneration: number;
        previousReplicationGeneration: number;
        owned: boolean;
        scriptType: string;
        snapshot?: Record<string, unknown>;
    }

    export function listen(port: number, options: {
        maxConnections?: number; maxConnectionsPerAddress?: number; maxHandshakesPerAddress?: number;
    } | undefined): Promise<true>;
    export function connect(host: string, port: number, options: { clientOnly?: boolean } | undefined | null): Promise<number>;
    export function disconnect(id: number): Promise<true>;
    export function disconnectAll(): Promise<true>;
    export function send(id: number, topic: string, payload: string): Promise<true>;
    export function broadcast(topic: string, payload: string,
                              options: { audience?: 'all' | 'incoming' | 'incomingClientOnly' } | undefined): Promise<number>;
    export function setFocus(id: number, box: Velmoradin.Box): Promise<true>;
    export function clearFocus(id: number): Promise<true>;
    export function setConnectionReplicationPins(id: number, entityIds: number[]): Promise<true>;
    export function setAuthConfig(options: Partial<AuthConfig>): Promise<AuthConfig>;
    export function getAuthConfig(): Promise<AuthConfig>;
    export function acceptConnection(id: number): Promise<true>;
    export function denyConnection(id: number, options: { reason?: number } | undefined): Promise<true>;
    export function getConnectionAuthState(id: number): Promise<AuthState>;
    export function setBoardArea(box: Velmoradin.Box): Promise<true>;
    export function clearBoardArea(): Promise<true>;
    export function setClientOnly(clientOnly: boolean): Promise<true>;
    export function isClientOnly(): Promise<boolean>;
    export function setReplicationRate(hz: number): Promise<number>;
    export function getReplicationRate(): Promise<number>;
    export function ownsPoint(point: Point): Promise<boolean>;
    export function isEntityOwned(id: number): Promise<boolean>;
    export function isEntityRemoteBound(id: number): Promise<boolean>;
    export function offerEntityOwnership(id: number): Promise<true>;
    export function ackEntityOwnershipOffer(connectionId: number, remoteEntityId: number, id: number): Promise<true>;
    export function setEntityAuthority(id: number, authority: boolean): Promise<true>;
    export function clearEntityAuthority(id: number): Promise<true>;
    export function setEntityReplicated(id: number, replicated: boolean): Promise<true>;
    export function publishEntityFullState(id: number): Promise<boolean>;
    export function clearEntityReplicatedOverride(id: number): Promise<true>;
    export function setEntityReplicationMask(id: number, mask: Partial<ReplicationMask>): Promise<ReplicationMask>;
    export function getEntityReplicationMask(id: number): Promise<ReplicationMask>;
    export function clearEntityReplicationMask(id: number): Promise<true>;
    export function destroy(id: number): Promise<true>;
    export function listConnections(): Promise<Connection[]>;
    export function consumeEntityLifecycleEvents(options: { max?: number } | undefined): Promise<LifecycleEvent[]>;
    export function consumeMessages(options: { max?: number } | undefined): Promise<Message[]>;
    export function consumeOwnershipTransferOffers(options: { max?: number } | undefined): Promise<Offer[]>;
    export function setEventDispatch(options: Partial<EventDispatch>): Promise<EventDispatch>;
    export function getEventDispatch(): Promise<EventDispatch>;
    export function getDebugStats(): Promise<{ network: Record<string, number>; simulation: Record<string, number> }>;
    export function getBoardArea(): Promise<Velmoradin.Bounds | null>;
    export function localToWorld(point: Point): Promise<Point>;
    export function worldToLocal(point: Point): Promise<Point>;
}
