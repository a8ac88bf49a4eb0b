// "Velmoradin/Board" exports about entities of a board seen from outside it: presentation
// copies, interface attachments and overlays, run by the real program on a child board.
#include <gtest/gtest.h>

#include <string>

#include "modules/ModuleTestSupport.hpp"

using ModuleTest::expectChildRows;

// A published entity reads back with its position, body box and waypoints; a reaped
// one, an unpublished id and a missing board all give null.
TEST(BoardPresentationModule, EntityPresentationOfLiveAndReapedEntities) {
    // The sleep of two steps before the reads lets the spawned state be published, and the two
    // after destroy let the entity be reaped. The 2 by 4 box centred on (3, 5) must give a
    // bodyAabb from (2, 3) to (4, 7), while the entity without a body keeps hasFixtures false and
    // zero corners. The uid 2 ** 60 + 1024 is exact as a double but beyond 2 ** 53 - 1, so it has
    // to come back as a bigint; the unset uid stays the number 0, which JSON.stringify can print
    // where a bigint would throw. A waypoint given no type reads back as 'user'.
    expectChildRows(R"(
        const id = await Sim.spawn({body: {type: 'static', fixture: {type: 'box', size: {x: 2, y: 4}}},
                                    position: {x: 3, y: 5}});
        const bare = await Sim.spawn({position: {x: -1, y: 2}});
        await Entity.setWaypoints(bare, [{x: 1, y: 2}, {x: 5, y: 6, type: 'system'}]);
        await Entity.setIdentity(id, {uid: 2 ** 60 + 1024});
        await steps(2);
        const me = Board.current();
        const p = await Board.entityPresentation(me, id);
        info('keys ' + Object.keys(p).join(','));
        info('live ' + JSON.stringify({localId: p.localId, position: p.position, bodyAabb: p.bodyAabb}));
        info('activation ' + typeof p.activationSequence + ' ' + (p.activationSequence > 0));
        info('uid ' + typeof p.uid + ' ' + String(p.uid));
        const q = await Board.entityPresentation(me, bare);
        info('bare ' + JSON.stringify({bodyAabb: q.bodyAabb, waypoints: q.waypoints, uid: q.uid}));
        await check('never published', () => Board.entityPresentation(me, 500));
        await check('no board', () => Board.entityPresentation(999, id));
        await Sim.destroy(id);
        await steps(2);
        await check('reaped', () => Board.entityPresentation(me, id));
    )",
                    {
                        "info keys localId,activationSequence,uid,position,bodyAabb,waypoints",
                        "info live {\"localId\":1,\"position\":{\"x\":3,\"y\":5},\"bodyAabb\":{\"hasFixtures\":true,"
                        "\"min\":{\"x\":2,\"y\":3},\"max\":{\"x\":4,\"y\":7}}}",
                        "info activation number true",
                        "info uid bigint 1152921504606848000",
                        "info bare {\"bodyAabb\":{\"hasFixtures\":false,\"min\":{\"x\":0,\"y\":0},\"max\":{\"x\":0,"
                        "\"y\":0}},\"waypoints\":{\"active\":false,\"points\":[{\"x\":1,\"y\":2,\"type\":\"user\"},"
                        "{\"x\":5,\"y\":6,\"type\":\"system\"}]},\"uid\":0}",
                        "info never published = null",
                        "info no board = null",
                        "info reaped = null",
                    });
}

// Argument checks are synchronous; refusals are results, not rejections.
TEST(BoardPresentationModule, ArgumentChecksAndRefusals) {
    // The sync helper sees only what a call throws before returning, so a bad argument prints its
    // error while an accepted one prints 'a promise', whose result is dropped. That pins the
    // accepted upper ends: 2 ** 53 - 1 as a number and 2n ** 64n - 1n as a bigint, with one more
    // refused in both forms. The null options call passes six arguments, so it gets past the count
    // check and fails on reading worldOffset. The awaited calls then use a real activation, and
    // activation + 1 stands for a stale one. Detaching nothing answers false, but removing an
    // unknown overlay answers true.
    expectChildRows(R"(
        const id = await Sim.spawn({position: {x: 1, y: 1}});
        await steps(2);
        const me = Board.current();
        const activation = (await Board.entityPresentation(me, id)).activationSequence;
        const sync = (label, f) => {
            try { const r = f(); info(label + ' returned ' + (r instanceof Promise ? 'a promise' : typeof r)); }
            catch (e) { info(label + ' ! ' + describe(e)); }
        };
        for (const [label, value] of [['1.5', 1.5], ['-1', -1], ['2^53', 2 ** 53], ['NaN', NaN], ['text', '1'],
                                      ['-1n', -1n], ['2^64n', 2n ** 64n]]) {
            sync('activation ' + label, () => Board.attachUI(me, id, value, 1, 1, {}));
        }
        sync('activation 2^53-1', () => Board.attachUI(me, id, 2 ** 53 - 1, 1, 1, {}));
        sync('activation 2^64-1n', () => Board.attachUI(me, id, 2n ** 64n - 1n, 1, 1, {}));
        sync('entityPresentation(1)', () => Board.entityPresentation(1));
        sync('attachUI(1)', () => Board.attachUI(1));
        sync('detachUI(1)', () => Board.detachUI(1));
        sync('createEntityOverlay(1)', () => Board.createEntityOverlay(1));
        sync('removeEntityOverlay(1)', () => Board.removeEntityOverlay(1));
        sync('null options', () => Board.attachUI(me, id, activation, 1, 1, null));
        await check('no interface', () => Board.attachUI(me, id, activation, 1, 1, {}));
        await check('bigint activation', () => Board.attachUI(me, id, BigInt(activation), 1, 1, {}));
        await check('stale activation', () => Board.attachUI(me, id, activation + 1, 1, 1, {}));
        await check('no board attach', () => Board.attachUI(999, id, activation, 1, 1, {worldPosition: {x: 1, y: 1}}));
        await check('detach nothing', () => Board.detachUI(me, id, 1, 1));
        await check('detach no board', () => Board.detachUI(999, id, 1, 1));
        await check('remove unknown', () => Board.removeEntityOverlay(me, 12345));
        await check('remove no board', () => Board.removeEntityOverlay(999, 1));
    )",
                    {
                        "info activation 1.5 ! InternalError: Entity activation must be a nonnegative safe integer",
                        "info activation -1 ! InternalError: Entity activation must be a nonnegative safe integer",
                        "info activation 2^53 ! InternalError: Entity activation must be a nonnegative safe integer",
                        "info activation NaN ! InternalError: Entity activation must be a nonnegative safe integer",
                        "info activation text ! InternalError: Entity activation must be a nonnegative safe integer",
                        "info activation -1n ! InternalError: Entity activation must be a nonnegative safe integer",
                        "info activation 2^64n ! InternalError: Entity activation must be a nonnegative safe integer",
                        "info activation 2^53-1 returned a promise",
                        "info activation 2^64-1n returned a promise",
                        "info entityPresentation(1) ! TypeError: Expected at least 2 arguments but received 1 for entityPresentation of \"Velmoradin/Board\"",
                        "info attachUI(1) ! TypeError: Expected at least 6 arguments but received 1 for attachUI of \"Velmoradin/Board\"",
                        "info detachUI(1) ! TypeError: Expected at least 4 arguments but received 1 for detachUI of \"Velmoradin/Board\"",
                        "info createEntityOverlay(1) ! TypeError: Expected at least 4 arguments but received 1 for createEntityOverlay of \"Velmoradin/Board\"",
                        "info removeEntityOverlay(1) ! TypeError: Expected at least 2 arguments but received 1 for removeEntityOverlay of \"Velmoradin/Board\"",
                        "info null options ! TypeError: cannot read property 'worldOffset' of null",
                        "info no interface = false",
                        "info bigint activation = false",
                        "info stale activation = false",
                        "info no board attach = false",
                        "info detach nothing = false",
                        "info detach no board = false",
                        "info remove unknown = true",
                        "info remove no board = true",
                    });
}
