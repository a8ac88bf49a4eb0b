// Font names from scripts in the real program with a real window: every door that takes one
// refuses, at the call and naming the door, a name that is too long or holds fontconfig's
// syntax (',' ':' '='), whose parsing grows with the square of its commas on the process
// thread; a family name and a mounted font still resolve.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "modules/WindowScriptSupport.hpp"

using namespace WindowScript;

namespace {

// The part of the message that the doors share; the expected rows put each door's own prefix
// before it. The limit is inclusive: 1025 bytes are refused, 1024 are not.
constexpr const char* Refused = "a font name is at most 1024 bytes and holds no ',', ':' or '='";

// Binary mode keeps the font's bytes unchanged. A file that can't be opened gives an empty string
// and no error here, so a missing system font shows up only later, in the rows for the mounted
// font.
std::string fileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The names each door is given, and a call logging its result or its error.
constexpr const char* Names = R"(
    const tryCall = async (label, f) => {
        try { info(label + ' ' + JSON.stringify(await f())); } catch (e) { info(label + ' ! ' + e.message); }
    };
    const names = {'commas': 'a,'.repeat(64000), 'colon': 'DejaVu Sans:bold', 'equals': 'Sans=1',
                   '1025 bytes': 'x'.repeat(1025)};
)";

}  // namespace

// The host script tries four doors with each bad name, then the names that must pass, and only
// then starts a child board for the fifth door, the renderable description. The child posts
// 'childDone' after its last row and the host quits on it, so the program can't end before all
// rows are logged. The listener for it is registered before the child exists.
TEST(FontNames, EveryDoorRefusesFontconfigSyntaxAndOverlongNames) {
    const auto r = runWindowed({
        {"index.js", script(R"(
            import * as UI from 'Orvek/UserInterface';
            import * as R from 'Orvek/Renderable';
            )" + std::string(Names) + R"(
            export default function () {
                on('childDone', () => quit());
                on('ready', async () => {
                    const w = await W.window({ width: 200, height: 120, title: 'F' });
                    const text = await UI.createElement(w, {renderable: {type: 'text', string: 'Aa', size: 16}});
                    const handle = await UI.getRenderable(w, text);
                    for (const [name, font] of Object.entries(names)) {
                        await tryCall('setFontOptions ' + name, () => UI.setFontOptions(w, font, {mipmaps: true}));
                        await tryCall('setTextFont ' + name, () => UI.setTextFont(w, text, font));
                        await tryCall('createElement ' + name,
                                      () => UI.createElement(w, {renderable: {type: 'text', string: 'a', font}}));
                        await tryCall('Renderable.setTextFont ' + name, () => R.setTextFont(handle, w, font));
                    }
                    await tryCall('family', () => UI.setFontOptions(w, 'DejaVu Sans', {mipmaps: true}));
                    await tryCall('family again', () => UI.setFontOptions(w, 'DejaVu Sans', {lightHinting: true}));
                    await tryCall('1024 bytes', () => UI.setFontOptions(w, 'x'.repeat(1020) + '.ttf', {}));
                    await tryCall('mounted', () => UI.setTextFont(w, text, '/rom/ui.ttf'));
                    await tryCall('mounted element',
                                  async () => typeof await UI.createElement(w, {renderable: {type: 'text', string: 'a', font: 'ui.ttf'}}));
                    // Renderable descriptions are read by the entity module of a board.
                    const child = await Board.create();
                    await W.attach(w, child);
                    await Board.start(child, { bootstrap: 'child.js' });
                });
            })")},
        {"child.js", script(R"(
            import * as Entity from 'Velmoradin/Entity';
            import * as Sim from 'Velmoradin/Simulation';
            )" + std::string(Names) + R"(
            export default async function () {
                const id = await Sim.spawn({position: {x: 1, y: 1}});
                for (const [name, font] of Object.entries(names))
                    await tryCall('description ' + name, () => Entity.createRenderable(id, {type: 'text', string: 'a', font}));
                await tryCall('description family', () => Entity.createRenderable(id, {type: 'text', string: 'a', font: 'DejaVu Sans'}));
                Board.postHost('childDone', 0);
            })")},
        {"ui.ttf", fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> rows;
    // These must match the keys of `names` in the scripts. The colon and equals names are short,
    // so only their syntax can get them refused, and the 1025 bytes are all 'x', so only the
    // length can. The commas name, 128000 bytes long, breaks both rules.
    for (const char* name : {"commas", "colon", "equals", "1025 bytes"}) {
        const std::string n = name;
        // Grouped by name, not in the order of logging: the description rows come from the child
        // board, after the host has finished its own. The prefixes differ because each door names
        // itself in its own way.
        rows.insert(rows.end(), {
                                    "info setFontOptions " + n + " ! UI.setFontOptions: " + Refused,
                                    "info setTextFont " + n + " ! UI.setTextFont: " + Refused,
                                    "info createElement " + n + " ! createElement: text \"font\": " + Refused,
                                    "info description " + n + " ! Renderable description \"font\": " + Refused,
                                    "info Renderable.setTextFont " + n + " ! Renderable.setTextFont: " + Refused,
                                });
    }
    // The name of exactly 1024 bytes, 1020 'x' and ".ttf", gets past the check and is looked up,
    // but no such font exists, so the answer is false and not an error. The mounted font is found
    // both by its full path and by its bare name. The element's id can vary, so the script logs
    // only its type.
    rows.insert(rows.end(), {"info family true", "info family again true", "info 1024 bytes false", "info mounted true",
                             "info mounted element \"number\"", "info description family 0"});
    expectRows(r, rows);
}
