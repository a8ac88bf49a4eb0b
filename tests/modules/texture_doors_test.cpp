// The doors through which a script gives a renderable a texture file say which file failed and
// why, in the rejection and in the log, as a spawn's renderables do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/WindowScriptSupport.hpp"

using namespace WindowScript;

// Each file goes through two doors: UI.setTexture gets the bare name and R.setTexture the /rom/
// path. Both must report the /rom/ path, so one reason serves for both.
TEST(TextureDoors, AFileThatCannotBeLoadedIsNamedWithItsReason) {
    const auto r = runWindowed({
        {"index.js", script(R"(
        import * as UI from 'Orvek/UserInterface';
        import * as R from 'Orvek/Renderable';
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 320, height: 240, title: 'Doors' });
                const sprite = await UI.createElement(w, {renderable: {type: 'sprite'},
                                                          item: {aabb: {min: {x: 0, y: 0}, max: {x: 10, y: 10}}}});
                const handle = await UI.getRenderable(w, sprite);
                for (const name of ['missing.png', 'broken.png', 'deep.ppm']) {
                    await show('UI ' + name, UI.setTexture(w, sprite, name));
                    await show('R ' + name, R.setTexture(handle, w, '/rom/' + name));
                }
                quit();
            });
        })")},
        {"broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not the rest of a PNG"},
        {"deep.ppm", std::string("P6\n1 1\n65535\n") + std::string(6, '\x7f')},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Three different points of failure: missing.png is not among the files given to the program,
    // broken.png has the eight signature bytes and then plain text, and deep.ppm is a well-formed
    // 1 x 1 image whose maximum of 65535 takes two bytes a channel, hence six bytes for its pixel.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"missing.png", "TexturePool: asset not found: /rom/missing.png"},
        {"broken.png", "TexturePool: libpng failed to decode: /rom/broken.png"},
        {"deep.ppm", "TexturePool: image format not supported: /rom/deep.ppm"},
    };
    for (const auto& [name, reason] : cases) {
        // Only the UI door puts "UI.setTexture failed: " before the reason; the renderable door
        // rejects with the bare reason. The log row must carry the same text as the rejections.
        expectRows(r, {"info UI " + name + " rejects UI.setTexture failed: " + reason,
                       "info R " + name + " rejects " + reason,
                       "warn [renderable] Failed to load /rom/" + name + ": " + reason});
    }
    EXPECT_EQ(r.err.find("Failed to load"), std::string::npos) << "not a raw error line\n" << r.err;
}
