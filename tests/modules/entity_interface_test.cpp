// "Velmoradin/Entity" attachUI and detachUI: refusals without a window, and an element of
// a board's interface layer following its entity on the test's Xvfb.
#include <gtest/gtest.h>

#include <string>

#include "modules/ModuleTestSupport.hpp"
#include "modules/WindowScriptSupport.hpp"

using ModuleTest::expectChildRows;

// Without an interface for the window nothing is pinned; only attachUI needs an active
// entity, and its options are read only when truthy.
TEST(EntityInterface, RefusalsAreResultsAndOnlyAttachNeedsAnActiveEntity) {
    expectChildRows(R"(
        const id = await Sim.spawn({position: {x: 1, y: 1}});
        await check('no interface', () => Entity.attachUI(id, 1, 1, undefined));
        await check('null options', () => Entity.attachUI(id, 1, 1, null));
        await check('inactive', () => Entity.attachUI(999, 1, 1, {}));
        await check('detach nothing', () => Entity.detachUI(id, 1, 1));
        await check('detach inactive', () => Entity.detachUI(999, 1, 1));
        await check('attachUI(1)', () => Entity.attachUI(1));
        await check('bad point', () => Entity.attachUI(id, 1, 1, {worldOffset: {x: Symbol('p'), y: 0}}));
    )",
                    {
                        "info no interface = false",
                        "info null options = false",
                        "info inactive ! Error: Entity is not active",
                        "info detach nothing = false",
                        "info detach inactive = false",
                        "info attachUI(1) ! TypeError: Expected at least 4 arguments but received 1 for attachUI of \"Velmoradin/Entity\"",
                        "info bad point ! TypeError: cannot convert symbol to number",
                    });
}
