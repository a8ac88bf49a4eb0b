// A spawn whose renderable names a texture that cannot be loaded: the real program on the
// test's Xvfb with the software Vulkan driver, so the texture is really looked for.
#include <gtest/gtest.h>

#include <string>

#include "modules/WindowScriptSupport.hpp"

using namespace WindowScript;
using TestSupport::hasRow;

// The spawn still resolves, and the log (not the error stream) names the entity, the
// renderable slot and the path; a texture that loads says nothing.
TEST(WindowSpawnResources, AMissingTextureIsLoggedWithItsEntity) {
    const auto r = runWindowed({
        {"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 320, height: 200, title: 'S' }));
                const child = await Board.create();
                await show('attach', Board.attach(child, 1));
                const done = new Promise((resolve) => on('done', resolve));
                await Board.start(child, { bootstrap: 'child.js' });
                await done;
                quit();
            });
        })")},
        {"child.js", R"(
        import { info } from 'Orvek/Log';
        import * as Board from 'Velmoradin/Board';
        import * as Sim from 'Velmoradin/Simulation';
        const box = {type: 'box', aabb: {min: {x: 0, y: 0}, max: {x: 1, y: 1}}};
        export default function () {
            setTimeout(async () => {
                info('plain ' + await Sim.spawn({renderable: box}));
                info('missing ' + await Sim.spawn({renderable: [box, {...box, texture: '/rom/missing.png'}]}));
                Board.postHost('done', {});
            }, 0);
        })"},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(hasRow(r.out, "info window 1")) << r.out << r.err;
    EXPECT_TRUE(hasRow(r.out, "info missing 2")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "warn Spawned entity 2, renderable 1: [renderable] Failed to load /rom/missing.png: "
                              "TexturePool: asset not found: /rom/missing.png"))
        << r.out;
    EXPECT_EQ(r.err.find("Failed to load /rom/missing.png"), std::string::npos) << "not a raw error line\n" << r.err;
    std::size_t warnings = 0;
    for (const auto& row : logRows(r.out)) warnings += row.rfind("warn Spawned entity", 0) == 0 ? 1 : 0;
    EXPECT_EQ(warnings, 1u) << r.out;
}
