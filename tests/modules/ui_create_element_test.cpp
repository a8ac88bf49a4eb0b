// "Orvek/UserInterface" createElement, layout and handler functions, and "Orvek/Input",
// run by the real program on the test's Xvfb: trees from one specification, their frames,
// pixels, real clicks and wheel turns (XTEST through xdotool), and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "modules/WindowScriptSupport.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "support/PngBytes.hpp"
#include "support/ZipFixture.hpp"

using namespace WindowScript;

namespace {

constexpr const char* UiPrelude = R"(
import * as UI from 'Orvek/UserInterface';
import * as S from 'Velmoradin/Screenshot';
import * as I from 'Velmoradin/Image';
import * as Input from 'Orvek/Input';
const frame = async (w, name) => {
    const f = await UI.getElementFrame(w, await UI.getElementById(w, name));
    return name + ' ' + [f.min.x, f.min.y, f.max.x, f.max.y].map(Math.round).join(',');
};
)";

std::string uiScript(const std::string& body) { return script(std::string(UiPrelude) + body); }

constexpr const char* SystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The bytes of a 2 x 2 white PNG file.
std::string quadPng() {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("velmoradin-quad-" + std::to_string(::getpid()) + ".png");
    VulkanTest::writePng(path, 2, 2, std::vector<std::uint8_t>(2 * 2 * 4, 255));
    std::string bytes = TestSupport::readFile(path.string());
    std::filesystem::remove(path);
    return bytes;
}

// The pixel at (x, y) of an RGBA image of `width` columns.
const int* pixel(const std::vector<int>& pixels, int width, int x, int y) {
    return &pixels[static_cast<std::size_t>((y * width + x) * 4)];
}

}  // namespace

// One specification: a column holding a title text, a 3 x 2 grid of buttons and a
// scrolling list. The tree lays out as its layout keys say, draws where the buttons are,
// a click on a button calls its press handler and the wheel scrolls the list.
TEST(UiCreateElement, ASpecifiedTreeLaysOutDrawsClicksAndScrolls) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    WindowManager manager;
    ProcessOptions options;
    bool clicked = false;
    bool wheeled = false;
    options.onOutput = [&](int, const std::string& out) {
        if (!clicked && out.find("] ready for input") != std::string::npos) {
            // The centre of button b4 (second row, second column), then the list.
            clicked = std::system("xdotool search --sync --name '^Spec$' windowactivate --sync mousemove --window %1 175 135 "
                                  "click 1") == 0;
            return !clicked;
        }
        if (clicked && !wheeled && out.find("] pressed b4 ") != std::string::npos) {
            wheeled = std::system("xdotool search --sync --name '^Spec$' mousemove --window %1 200 220 click 5 click 5 "
                                  "click 5") == 0;
            return !wheeled;
        }
        return out.find("] done") != std::string::npos;
    };
    const auto r = runWindowed({{"index.js", uiScript(R"(
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 400, height: 300, title: 'Spec' });
                // Canvas units are window pixels.
                await W.setUiScaling(w, { mode: 'fixed' });
                const button = (i) => ({
                    id: 'b' + i, contentAlign: 'fill', item: {size: {x: 100, y: 50}},
                    renderable: {type: 'box', colour: [1, 0, 0, 1]},
                    onPress: (e) => { if (e.phase === 'start') info('pressed b' + i + ' ' + e.targetId); },
                });
                let scrolled = null;
                const root = await UI.createElement(w, {
                    id: 'root', layout: {type: 'column', gap: 10, padding: {t: 10, r: 10, b: 10, l: 10}},
                    item: {size: {x: 400, y: 300}},
                    child: [
                        {id: 'title', item: {size: {x: 380, y: 30}},
                         renderable: {type: 'text', string: 'Title', size: 20, colour: '#ffffff'}},
                        {id: 'grid', layout: {type: 'grid', gridColumns: 3, columnGap: 10, rowGap: 10},
                         item: {size: {x: 380, y: 110}}, child: [0, 1, 2, 3, 4, 5].map(button)},
                        {id: 'list', layout: {type: 'column'}, scroll: {axis: 'y', wheelStep: 20}, clipToBounds: true,
                         item: {size: {x: 380, y: 100}},
                         onScroll: (e) => { scrolled ??= e.phase; },
                         child: Array.from({length: 10}, (_, i) => ({
                             id: 'row' + i, item: {size: {x: 380, y: 30}},
                             renderable: {type: 'box', colour: i % 2 ? [0, 0, 1, 1] : [0, 1, 0, 1]}, contentAlign: 'fill'}))},
                    ],
                });
                info('root is named ' + (root === await UI.getElementById(w, 'root')));
                info('attached ' + await UI.attachRoot(w, root));
                for (const name of ['root', 'title', 'grid', 'b0', 'b1', 'b4', 'list', 'row0', 'row1'])
                    info(await frame(w, name));
                // A capture is of the next image presented, which shows every change made so far.
                await S.capture(w, { id: 'spec' });
                const png = await I.encode(w, { src: '/ram/screenshot/spec' });
                info('png ' + Array.from(png).join(','));
                info('ready for input');
                const list = await UI.getElementById(w, 'list');
                for (let i = 0; i < 400; ++i) {
                    const offset = await UI.getScrollOffset(w, list);
                    if (offset.y > 0) {
                        info('list scrolled ' + (offset.y > 0) + ' ' + (scrolled !== null));
                        // Later wheel steps may still arrive: the frame is compared with an
                        // offset read both before and after it.
                        const row1 = await UI.getElementById(w, 'row1');
                        let follows = null;
                        for (let k = 0; k < 400 && follows === null; ++k) {
                            const before = await UI.getScrollOffset(w, list);
                            const moved = await UI.getElementFrame(w, row1);
                            const after = await UI.getScrollOffset(w, list);
                            if (before.y === after.y) follows = Math.abs(moved.min.y - (200 - after.y)) < 0.5;
                        }
                        info('row1 moved up by the offset ' + follows);
                        break;
                    }
                    await new Promise((resolve) => setTimeout(resolve, 25));
                }
                info('done');
                quit();
            });
        })")}},
                               options);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(wheeled);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {
        "info root is named true",
        "info attached true",
        // The column: padding 10, the title 30 high, gaps of 10; the grid's three columns
        // share its 380 less two gaps of 10 (start-aligned items fill their cells), its two
        // rows its 110 less one gap; the list's rows are 30 high.
        "info root 0,0,400,300",
        "info title 10,10,390,40",
        "info grid 10,50,390,160",
        "info b0 10,50,130,100",
        "info b1 140,50,260,100",
        "info b4 140,110,260,160",
        "info list 10,170,390,270",
        "info row0 10,170,390,200",
        "info row1 10,200,390,230",
        "info pressed b4 8",
        "info list scrolled true true",
        "info row1 moved up by the offset true",
    });
    // One click, one press: counted exactly (the window manager is running).
    const auto rows = logRows(r.out);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& row) { return row.rfind("info pressed", 0) == 0; }),
              1)
        << r.out;
    int width = 0, height = 0;
    const auto pixels = TestSupport::decodePng(TestSupport::loggedBytes(logRows(r.out), "info png "), width, height);
    ASSERT_EQ(width, 400) << r.out;
    ASSERT_EQ(height, 300);
    // The same places in the drawn colours, within the software driver's rounding.
    struct Probe {
        int x, y;
        int r, g, b;
        const char* what;
    };
    const std::vector<Probe> probes = {
        {70, 75, 255, 0, 0, "button b0, (10,50)-(130,100)"},
        {200, 75, 255, 0, 0, "button b1, (140,50)-(260,100)"},
        {330, 135, 255, 0, 0, "button b5, (270,110)-(390,160)"},
        {135, 75, 0, 0, 0, "the column gap between b0 and b1"},
        {70, 105, 0, 0, 0, "the row gap between b0 and b3"},
        {200, 185, 0, 255, 0, "list row 0, (10,170)-(390,200)"},
        {200, 215, 0, 0, 255, "list row 1, (10,200)-(390,230)"},
        {5, 150, 0, 0, 0, "the padding"},
        {200, 285, 0, 0, 0, "below the list, clipped"},
    };
    for (const Probe& p : probes) {
        const int* at = pixel(pixels, width, p.x, p.y);
        EXPECT_NEAR(at[0], p.r, 40) << p.what;
        EXPECT_NEAR(at[1], p.g, 40) << p.what;
        EXPECT_NEAR(at[2], p.b, 40) << p.what;
    }
}

namespace {

// Counts the pixels near pure red in a capture and their mean x, y.
struct RedArea {
    int count = 0;
    double x = 0, y = 0;
};

RedArea redArea(const std::vector<int>& pixels, int width) {
    RedArea area;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        if (pixels[i] < 200 || pixels[i + 1] > 60 || pixels[i + 2] > 60) continue;
        const int at = static_cast<int>(i / 4);
        area.x += at % width;
        area.y += at / width;
        ++area.count;
    }
    if (area.count > 0) {
        area.x /= area.count;
        area.y /= area.count;
    }
    return area;
}

}  // namespace

// The refusals of createElement, a failed call that leaves nothing behind, setters that
// answer false when nothing changed, and layout keys that set a value back.
TEST(UiCreateElement, RefusalsUndoAndSettersThatReportFailure) {
    const auto r = runWindowed({{"index.js", uiScript(R"(
        const sync = (label, f) => {
            try { info(label + ' returned ' + typeof f()); } catch (e) { info(label + ' throws ' + e.message); }
        };
        const shot = async (w, id) => {
            await S.capture(w, { id });
            info(id + ' ' + Array.from(await I.encode(w, { src: '/ram/screenshot/' + id })).join(','));
        };
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 200, height: 100, title: 'Faults' });
                await W.setUiScaling(w, { mode: 'fixed' });
                const cyclic = {}; cyclic.child = [cyclic];
                await show('cyclic', UI.createElement(w, cyclic));
                await show('not a function', UI.createElement(w, {child: [{onPress: 5}]}));
                await show('null scroll', UI.createElement(w, {scroll: null}));
                await show('no window', UI.createElement(9, {}));
                await show('no spec', UI.createElement(w, null));
                const keep = await UI.createElement(w, {id: 'keep', item: {size: {x: 10, y: 10}}});
                const holder = await UI.createElement(w, {id: 'holder', child: [keep]});
                // Fails at its last link: what it made goes, "keep" goes back to "holder".
                await show('undo', UI.createElement(w, {id: 'made', child: [{id: 'inner', onPress: () => {}}, keep, 99999]}));
                await show('made', UI.getElementById(w, 'made'));
                await show('inner', UI.getElementById(w, 'inner'));
                info('keep kept ' + (await UI.getElementById(w, 'keep') === keep));
                // Destroying "holder" takes "keep" along only if it is back under it.
                await show('keep back', UI.destroyElement(w, holder).then(() => UI.getElementById(w, 'keep')));
                await show('texture', UI.createElement(w, {child: [{id: 't1'}, {renderable: {type: 'box', texture: '/rom/none.png'}}]}));
                await show('t1', UI.getElementById(w, 't1'));
                await show('text size', UI.createElement(w, {renderable: {type: 'text', size: 5000}}));
                // A size past 2^32 must not wrap around to a small one.
                await show('text size 2^32 + 1', UI.createElement(w, {renderable: {type: 'text', size: 4294967297}}));
                for (const font of ['/rom/broken.ttf', 'broken.ttf', '/rom/missing.ttf']) {
                    await show('font ' + font, UI.createElement(w, {renderable: {type: 'text', string: 'a', font}}));
                }
                await show('font relative', UI.createElement(w, {renderable: {type: 'text', string: 'a', font: 'ui.ttf'}})
                    .then((id) => id > 0));
                await show('texture relative', UI.createElement(w, {renderable: {type: 'box', texture: 'quad.png'}})
                    .then((id) => id > 0));
                await show('setPosition missing', UI.setPosition(w, 9999, {x: 1, y: 1}));
                await show('setLayout missing', UI.setLayout(w, 9999, {type: 'row'}));
                await show('setContentAlign missing', UI.setContentAlign(w, 9999, {x: 'centre'}));
                await show('setEnabled no window', UI.setEnabled(9, 1, true));
                await show('getElementById no window', UI.getElementById(9, 'keep'));
                await show('scroll offset missing', UI.getScrollOffset(w, 9999));
                await show('scrollTo not scrolling', UI.scrollTo(w, keep, {x: 0, y: 5}));
                sync('setOnPress number', () => UI.setOnPress(w, keep, 5));
                sync('setScroll axis', () => UI.setScroll(w, keep, {axis: 'z'}));
                sync('Input onDrag', () => Input.setHandlers(w, {onDrag: 5}));
                await show('Input no window', Input.setHandlers(9, {}));
                await show('Input options', Input.setOptions(w, {buttons: ['middle']}));
                // A row of two red boxes 50 wide with a gap of 20; then the gap set back to 0.
                const box = {renderable: {type: 'box', colour: [1, 0, 0, 1]}, contentAlign: 'fill', item: {size: {x: 50, y: 50}}};
                const row = await UI.createElement(w, {layout: {type: 'row', gap: 20}, child: [box, box]});
                await UI.attachRoot(w, row);
                await shot(w, 'gap20');
                await show('gap 0', UI.setLayout(w, row, {gap: 0}));
                await shot(w, 'gap0');
                quit();
            });
        })")},
                                {"broken.ttf", "not a font"},
                                {"ui.ttf", TestSupport::readFile(SystemFont)},
                                {"quad.png", quadPng()}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {
        "info cyclic rejects createElement: specification nested deeper than 256 levels",
        "info not a function rejects onPress must be a function",
        "info null scroll rejects scroll must be a boolean or options object",
        "info no window rejects Invalid window for createElement",
        "info no spec rejects createElement: specification must be an object",
        "info undo rejects UI.createElement attach failed",
        "info made -1",
        "info inner -1",
        "info keep kept true",
        "info keep back -1",
        "info texture rejects Failed to load a texture, shader or font for createElement",
        "info t1 -1",
        "info text size rejects Text size must be from 1 to 1024",
        "info text size 2^32 + 1 rejects Text size must be from 1 to 1024",
        "info font /rom/broken.ttf rejects Failed to load a texture, shader or font for createElement",
        "info font broken.ttf rejects Failed to load a texture, shader or font for createElement",
        "info font /rom/missing.ttf rejects Failed to load a texture, shader or font for createElement",
        "info font relative true",
        "info texture relative true",
        "info setPosition missing false",
        "info setLayout missing false",
        "info setContentAlign missing false",
        "info setEnabled no window false",
        "info getElementById no window 0",
        "info scroll offset missing rejects scroll element unavailable",
        "info scrollTo not scrolling false",
        "info setOnPress number throws input handler must be a function or null",
        "info setScroll axis throws scroll.axis must be x, y or both",
        "info Input onDrag throws onDrag must be a function",
        "info Input no window false",
        "info Input options true",
        "info gap 0 true",
    });
    const auto rows = logRows(r.out);
    int width = 0, height = 0;
    const auto before = TestSupport::decodePng(TestSupport::loggedBytes(rows, "info gap20 "), width, height);
    ASSERT_EQ(width, 200) << r.out;
    const auto after = TestSupport::decodePng(TestSupport::loggedBytes(rows, "info gap0 "), width, height);
    ASSERT_EQ(width, 200);
    EXPECT_LT(pixel(before, width, 60, 25)[0], 40) << "the gap of 20 between the boxes";
    EXPECT_GT(pixel(before, width, 80, 25)[0], 200) << "the second box after the gap";
    EXPECT_GT(pixel(after, width, 60, 25)[0], 200) << "gap 0: the second box follows the first at once";
    EXPECT_LT(pixel(after, width, 110, 25)[0], 40) << "gap 0: nothing past the two boxes";
}

// The fill-parent warning is for an element without layout or size that goes under a
// parent, once; a root fills its canvas whatever it says, so one attached as a root is
// made and attached without a word.
TEST(UiCreateElement, OnlyAChildWithoutLayoutOrSizeIsWarnedOfFillingItsParent) {
    const auto r = runWindowed({{"index.js", uiScript(R"(
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 200, height: 100, title: 'Fill' });
                const root = await UI.createElement(w, {renderable: {type: 'box', colour: [0, 0, 1, 1]}});
                await show('root attached', UI.attachRoot(w, root));
                const loose = await UI.createElement(w, {});
                info('loose made');
                const holder = await UI.createElement(w, {layout: {type: 'row'}, child: [{id: 'inner'}, {item: {size: {x: 5, y: 5}}}]});
                await show('holder attached', UI.attachRoot(w, holder));
                info('tree made');
                await show('loose attached', UI.attach(w, holder, loose));
                await show('loose again', UI.attach(w, root, loose));
                quit();
            });
        })")}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = logRows(r.out);
    std::vector<std::string> seen;
    for (const std::string& row : rows) {
        if (row.rfind("warn UI createElement: layout is 'none'", 0) == 0) seen.push_back("warning");
        for (const char* mark : {"info root attached true", "info loose made", "info tree made", "info loose attached true",
                                 "info loose again true"})
            if (row == mark) seen.push_back(mark);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"info root attached true", "info loose made", "warning", "info tree made",
                                              "warning", "info loose attached true", "info loose again true"}))
        << r.out;
}

// A board pins an element of its own interface layer to an entity: the element is drawn
// where the entity is and follows it when it moves.
TEST(UiCreateElement, AnElementAttachedToAnEntityFollowsIt) {
    const auto r = runWindowed({{"index.js", uiScript(R"(
        const shot = async (w, id) => {
            await S.capture(w, { id });
            info(id + ' ' + Array.from(await I.encode(w, { src: '/ram/screenshot/' + id })).join(','));
        };
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 400, height: 300, title: 'Pin' });
                const board = await Board.create();
                await Board.attach(board, w);
                on('placed', async () => { await shot(w, 'first'); Board.post(board, 'move', {}); });
                on('moved', async () => { await shot(w, 'second'); quit(); });
                await Board.start(board, { bootstrap: 'child.js' });
            });
        })")},
                                {"child.js", R"(
        import { info } from 'Orvek/Log';
        import { on } from 'Orvek/Event';
        import * as Board from 'Velmoradin/Board';
        import * as Sim from 'Velmoradin/Simulation';
        import * as Entity from 'Velmoradin/Entity';
        import * as UI from 'Orvek/UserInterface';
        const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        // Until the board's published picture shows the entity at x: the window then pins the
        // element there in the next frame it draws, the one a capture asked for now takes.
        const published = async (id, x) => {
            for (;;) {
                const p = await Board.entityPresentation(Board.current(), id);
                if (p && p.position.x === x) return;
                await pause(10);
            }
        };
        export default function () {
            setTimeout(async () => {
                const id = await Sim.spawn({position: {x: 0, y: 0}});
                const layer = await UI.createElement(1, {item: {size: {x: 'auto', y: 'auto'}}, child: [{
                    id: 'marker', renderable: {type: 'box', colour: [1, 0, 0, 1]}, contentAlign: 'fill',
                    item: {size: {x: 100, y: 100}}}]});
                await UI.attachRoot(1, layer);
                const marker = await UI.getElementById(1, 'marker');
                info('pinned ' + await Entity.attachUI(id, 1, marker, {hideOffscreen: false}));
                await published(id, 0);
                Board.postHost('placed', {});
                on('move', async () => {
                    // Half a world unit: about 50 pixels to the right through this window's camera.
                    info('moved ' + await Entity.setTransform(id, {x: 0.5, y: 0}, 0));
                    await published(id, 0.5);
                    info('detach other ' + await Entity.detachUI(id, 1, marker + 1));
                    Board.postHost('moved', {});
                });
            }, 0);
        })"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {"info pinned true", "info moved true", "info detach other false"});
    const auto rows = logRows(r.out);
    int width = 0, height = 0;
    const auto firstShot = TestSupport::decodePng(TestSupport::loggedBytes(rows, "info first "), width, height);
    ASSERT_EQ(width, 400) << r.out;
    const RedArea first = redArea(firstShot, width);
    const auto secondShot = TestSupport::decodePng(TestSupport::loggedBytes(rows, "info second "), width, height);
    ASSERT_EQ(width, 400) << r.out;
    const RedArea second = redArea(secondShot, width);
    ASSERT_GT(first.count, 50) << "the marker is drawn";
    ASSERT_GT(second.count, 50) << "the marker is still drawn";
    EXPECT_NEAR(second.count, first.count, first.count / 4) << "the same marker";
    EXPECT_NEAR(second.x - first.x, 50, 10) << "it moved right with the entity";
    EXPECT_NEAR(second.y, first.y, 3) << "and not up or down";
}

// Window-level handlers of "Orvek/Input": the host's fire on a click anywhere in the
// window; a board's reach it only once the board is attached to the window.
TEST(UiInputModule, WindowHandlersReachABoardOnlyWhileItIsAttached) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    WindowManager manager;
    ProcessOptions options;
    int clicks = 0;
    options.onOutput = [&clicks](int, const std::string& out) {
        const std::string want = "] click " + std::to_string(clicks + 1);
        if (out.find(want) != std::string::npos) {
            if (std::system("xdotool search --sync --name '^Win$' windowactivate --sync mousemove --window %1 50 50 "
                            "click 1") != 0)
                return true;
            ++clicks;
        }
        return out.find("] done") != std::string::npos;
    };
    const auto r = runWindowed({{"index.js", uiScript(R"(
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 200, height: 100, title: 'Win' });
                const board = await Board.create();
                let presses = 0;
                const boardSet = new Promise((resolve) => on('board set', resolve));
                const boardPressed = new Promise((resolve) => on('board pressed', resolve));
                info('host set ' + await Input.setHandlers(w, {onPress: (e) => {
                    if (e.phase !== 'start') return;
                    ++presses;
                    info('window press ' + presses + ' ' + e.targetId);
                    if (presses === 1) {
                        Board.attach(board, w).then((ok) => { info('attached ' + ok); info('click 2'); });
                    }
                }}));
                await Board.start(board, { bootstrap: 'child.js' });
                await boardSet;
                info('click 1');
                await boardPressed;
                info('done');
                quit();
            });
        })")},
                                {"child.js", R"(
        import { info } from 'Orvek/Log';
        import * as Board from 'Velmoradin/Board';
        import * as Input from 'Orvek/Input';
        export default function () {
            setTimeout(async () => {
                info('board set ' + await Input.setHandlers(1, {onPress: (e) => {
                    if (e.phase !== 'start') return;
                    info('board press');
                    Board.postHost('board pressed', {});
                }, onpress: 5}));
                Board.postHost('board set', {});
            }, 0);
        })"}},
                               options);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {"info host set true", "info board set true", "info window press 1 -1", "info attached true",
                   "info board press"});
    const auto rows = logRows(r.out);
    const auto attached = std::find(rows.begin(), rows.end(), "info attached true");
    const auto boardPress = std::find(rows.begin(), rows.end(), "info board press");
    EXPECT_LT(attached - rows.begin(), boardPress - rows.begin()) << "the board hears nothing before it is attached\n"
                                                                   << r.out;
    EXPECT_LT(std::find(rows.begin(), rows.end(), "info window press 1 -1") - rows.begin(), attached - rows.begin())
        << "the first click reached the host while the board was not attached";
    // Counted exactly: the first click is one press, also with the window manager running.
    EXPECT_EQ(std::count_if(rows.begin(), attached, [](const std::string& row) { return row.rfind("info window press", 0) == 0; }),
              1)
        << r.out;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info board press"), 1) << r.out;
}
