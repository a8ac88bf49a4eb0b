// "Velmoradin/Camera" end to end: the real program with windows on the test's own Xvfb and
// the software Vulkan driver, and headless.
#include <gtest/gtest.h>

#include "modules/WindowScriptSupport.hpp"

using namespace WindowScript;
using TestSupport::ProcessOptions;

namespace {

// Scripts wait for a render pass by polling a camera read until it answers what they
// expect; `until` gives up after many tries so a fault shows as a missing row.
const char* CameraPrelude =
    "import * as C from 'Velmoradin/Camera';\n"
    "globalThis.until = async (read, test) => {\n"
    "  for (let i = 0; i < 2000; ++i) { const v = await read(); if (test(v)) return v; "
    "await new Promise(r => setTimeout(r, 5)); }\n"
    "  return 'gave up';\n"
    "};\n";

// Puts the prelude ahead of the body, so a body can use C and until without importing or defining
// them. With 2000 tries and a 5 ms pause after each failed one, until waits at least 10 seconds
// before it returns 'gave up', and that text then lands in the printed row and breaks the match.
std::string cameraScript(const std::string& body) { return script(std::string(CameraPrelude) + body); }

}  // namespace

// Drives one window's camera through selection, movement, zoom and animation, then closes the
// window. Setters resolve before the change can be read back, so the script polls with until after
// a move or a scale and only then goes on to the next step. The order matters: animation ids 0 and
// 1 come from the order of the addAnimation calls, and the end handlers are registered before the
// animations start.
TEST(CameraModule, ReadsMovesAndAnimatesTheWindowCamera) {
    // The 800 by 600 window reads as a frame of 8 by 6, that is 100 pixels to a unit, and a scale
    // of 0.5 makes it 4 by 3, which is why the poll waits for x to be 4. The frame can be read
    // before a window is selected, while getWindow still answers null. Missing arguments and a
    // null keyframe throw at once instead of rejecting, so those two calls sit in try blocks
    // rather than in show.
    const auto r = runWindowed({{"index.js", cameraScript(R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'A' }));
                await show('frame', C.getFrame());
                await show('selected', C.getWindow());
                await show('select missing', C.setWindow(99));
                await show('select', C.setWindow(1));
                await show('selected', C.getWindow());
                await show('set', C.setPosition({ x: 3, y: 4 }, 0));
                await show('moved', until(() => C.getPosition(), p => p.x === 3));
                await show('half', C.setFrameScale(0.5, 0));
                await show('zoomed', until(() => C.getFrame(), f => f.x === 4));
                await show('first animation', C.addAnimation([{ time: 0 }, { time: 0.05 }]));
                await show('second animation', C.addAnimation([{ time: 0 }, { time: 0.05 }]));
                await show('end of missing', C.onAnimationEnd(7, () => {}));
                let ends = 0, when = -1;
                await C.onAnimationEnd(0, (t) => { ++ends; when = t; });
                let secondEnded = false;
                await C.onAnimationEnd(1, () => { secondEnded = true; });
                await show('start', C.startAnimation(0));
                await show('ended', until(async () => ends, n => n > 0));
                // The second animation running to its end takes passes in which the
                // first one, finished, must not end again.
                await C.startAnimation(1);
                await until(async () => secondEnded, e => e);
                info('first ended ' + ends + ' time ' + (when > 0));
                await show('start none', C.startAnimation(-1));
                await show('start out of range', C.startAnimation(5));
                await show('clear', C.clearWindow());
                await show('selected after clear', C.getWindow());
                await show('not a window', C.setWindow('x'));
                try { C.setPosition({ x: 1 }); } catch (e) { info('one argument ' + e.name + ' ' + e.message); }
                try { C.addAnimation([null]); } catch (e) { info('bad animation ' + e.name); }
                await W.close();
                await show('after close', C.getPosition());
                quit();
            });
        })")}});
    // The status is checked first, with both output streams attached, so a script that failed
    // early shows its own messages beside the missing rows.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The row 'ended 1' is the counter value that until returned, and 'first ended 1' reads the
    // same counter again after the second animation has finished, so a repeated end of the first
    // would print 2 or more. Starting animation -1 or 5 resolves without an error, whereas
    // registering an end handler on missing animation 7 rejects.
    expectRows(r, {
        "info window 1",
        "info frame {\"x\":8,\"y\":6}",
        "info selected null",
        "info select missing rejects Window not found",
        "info select undefined",
        "info selected 1",
        "info set undefined",
        "info moved {\"x\":3,\"y\":4}",
        "info half undefined",
        "info zoomed {\"x\":4,\"y\":3}",
        "info first animation 0",
        "info second animation 1",
        "info end of missing rejects Camera animation not found",
        "info start undefined",
        "info ended 1",
        "info first ended 1 time true",
        "info start none undefined",
        "info start out of range undefined",
        "info clear undefined",
        "info selected after clear null",
        "info not a window rejects Window not found",
        "info one argument TypeError Expected at least 2 arguments but received 1 for setPosition of \"Velmoradin/Camera\"",
        "info bad animation TypeError",
        "info after close rejects No window camera available",
    });
}

// Positions, frames and durations that no projection can show are refused; the camera
// keeps what it had.
TEST(CameraModule, RefusesWhatCannotBeDrawn) {
    // Each refused call is awaited in turn and then checked as a group. 1e-300 and 1e-40 are
    // positive as doubles, but in single precision the first becomes zero and the second is
    // subnormal. A scale of 1e38 fits a float by itself, yet a frame 8 wide scaled by it would be
    // 8e38, past the largest float. The later setFrame to height 5 acts as a marker: once it can
    // be read, a pass has run, so a wrongly accepted position would show in the 'position kept'
    // row.
    const auto r = runWindowed({{"index.js", cameraScript(R"(
        export default function () {
            on('ready', async () => {
                await W.window({ width: 800, height: 600, title: 'A' });
                await C.setPosition({ x: 3, y: 4 }, 0);
                await until(() => C.getPosition(), p => p.x === 3);
                const cases = [
                    ['position 1e308', () => C.setPosition({ x: 1e308, y: 0 }, 0)],
                    ['position -Infinity', () => C.setPosition({ x: 0, y: -Infinity }, 0)],
                    ['position 2e8', () => C.setPosition({ x: 2e8, y: 0 }, 0)],
                    ['position NaN duration', () => C.setPosition({ x: 5, y: 5 }, NaN)],
                    ['position Infinity duration', () => C.setPosition({ x: 5, y: 5 }, Infinity)],
                    ['position 1e300 duration', () => C.setPosition({ x: 5, y: 5 }, 1e300)],
                    ['frame 0', () => C.setFrame({ x: 0, y: 6 }, 0)],
                    ['frame negative', () => C.setFrame({ x: 8, y: -6 }, 0)],
                    ['frame 1e-300', () => C.setFrame({ x: 1e-300, y: 6 }, 0)],
                    ['frame 1e-40', () => C.setFrame({ x: 8, y: 1e-40 }, 0)],
                    ['frame NaN', () => C.setFrame({ x: NaN, y: 6 }, 0)],
                    ['frame 1e308', () => C.setFrame({ x: 1e308, y: 6 }, 0)],
                    ['frame NaN duration', () => C.setFrame({ x: 8, y: 6 }, NaN)],
                    ['scale 0', () => C.setFrameScale(0, 0)],
                    ['scale negative', () => C.setFrameScale(-2, 0)],
                    ['scale NaN', () => C.setFrameScale(NaN, 0)],
                    ['scale 1e-300', () => C.setFrameScale(1e-300, 0)],
                    ['scale 1e38', () => C.setFrameScale(1e38, 0)],
                    ['scale Infinity duration', () => C.setFrameScale(2, -Infinity)],
                ];
                for (const [label, call] of cases) await show(label, call());
                // Once a pass has drawn, the refused calls have changed nothing.
                await C.setFrame({ x: 8, y: 5 }, 0);
                await show('frame after a pass', until(() => C.getFrame(), f => f.y === 5));
                await show('position kept', C.getPosition());
                await show('small but drawable', C.setFrame({ x: 1e-3, y: 1e-3 }, -1));
                await show('negative duration', C.setPosition({ x: -1e8, y: 1e8 }, -1));
                await show('reached', until(() => C.getPosition(), p => p.x === -1e8));
                quit();
            });
        })")}});
    // Refusals are rejections the script catches and prints, so the program is still expected to
    // finish with status 0.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The limit is inclusive: 2e8 is refused, while -1e8 and 1e8 are accepted at the end of the
    // script. 1e8 is exactly representable as a float, so the strict comparison in the poll can
    // succeed.
    const std::string position = "rejects Camera position must be finite and within 1e8 on each axis";
    // These rows pair a valid target with a bad duration, so the message shows that the duration
    // is checked too and that a valid target is not applied without it. 1e300 is finite as a
    // double but overflows a float, and is refused with the same text. Finite negative durations
    // such as -1 are accepted, but -Infinity is not.
    const std::string duration = "rejects Camera duration must be a finite number of seconds";
    // One message covers zero, negative, NaN, too small and too large sizes, and a single bad axis
    // is enough: { x: 8, y: -6 } is refused although x is fine.
    const std::string frame = "rejects Camera frame must be finite and greater than zero";
    // A scale is refused with its own text rather than the frame's, so a caller can tell which
    // argument was wrong.
    const std::string scale = "rejects Camera frame scale must be finite and greater than zero";
    // The first nineteen rows follow the order of the cases array, so a case added there needs its
    // row at the same place. The frame row has height 5 from the marker call, and the position row
    // still has (3, 4), not the (5, 5) of the calls with bad durations.
    expectRows(r, {
        "info position 1e308 " + position,
        "info position -Infinity " + position,
        "info position 2e8 " + position,
        "info position NaN duration " + duration,
        "info position Infinity duration " + duration,
        "info position 1e300 duration " + duration,
        "info frame 0 " + frame,
        "info frame negative " + frame,
        "info frame 1e-300 " + frame,
        "info frame 1e-40 " + frame,
        "info frame NaN " + frame,
        "info frame 1e308 " + frame,
        "info frame NaN duration " + duration,
        "info scale 0 " + scale,
        "info scale negative " + scale,
        "info scale NaN " + scale,
        "info scale 1e-300 " + scale,
        "info scale 1e38 " + scale,
        "info scale Infinity duration " + duration,
        "info frame after a pass {\"x\":8,\"y\":5}",
        "info position kept {\"x\":3,\"y\":4}",
        "info small but drawable undefined",
        "info negative duration undefined",
        "info reached {\"x\":-100000000,\"y\":100000000}",
    });
}

// Without a window, most calls reject, but getWindow answers null and clearWindow resolves,
// because having nothing selected is a normal state for both. The arguments are valid ones, so the
// rejections come from the missing camera and not from argument checks.
TEST(CameraModule, HeadlessEveryExportRejectsOrAnswersNull) {
    // Uses runProgram with the headless switch instead of runWindowed, and the script opens no
    // window of its own. show prints a rejection as a row and carries on, so one run covers the
    // whole list of calls.
    const auto r = runProgram({{"index.js", cameraScript(R"(
        export default function () {
            on('ready', async () => {
                await show('setWindow', C.setWindow(1));
                await show('getWindow', C.getWindow());
                await show('clearWindow', C.clearWindow());
                await show('getPosition', C.getPosition());
                await show('getFrame', C.getFrame());
                await show('setPosition', C.setPosition({ x: 1, y: 2 }, 1));
                await show('setFrame', C.setFrame({ x: 1, y: 2 }, 1));
                await show('setFrameScale', C.setFrameScale(2, 1));
                await show('addAnimation', C.addAnimation([{ time: 0 }]));
                await show('startAnimation', C.startAnimation(0));
                await show('onAnimationEnd', C.onAnimationEnd(0, () => {}));
                quit();
            });
        })")}},
                              {"--headless"}, {});
    // A nonzero status would mean that a refused camera call took the program down or kept the
    // script from ending normally.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // setWindow fails on looking up window 1 and so has a different message from the calls that
    // need a current camera.
    expectRows(r, {
        "info setWindow rejects Window not found",
        "info getWindow null",
        "info clearWindow undefined",
        "info getPosition rejects No window camera available",
        "info getFrame rejects No window camera available",
        "info setPosition rejects No window camera available",
        "info setFrame rejects No window camera available",
        "info setFrameScale rejects No window camera available",
        "info addAnimation rejects No window camera available",
        "info startAnimation rejects No window camera available",
        "info onAnimationEnd rejects No window camera available",
    });
}

// A board reaches only the cameras of its own windows, and an end callback it left on a
// camera's looping animation reaches nothing once the board is destroyed: the animation
// keeps looping on the window it belongs to while the host watches its own.
TEST(CameraModule, BoardsReachTheirOwnCamerasAndDestroyedBoardsHearNoMore) {
    // The host opens window 1, stores the child's id and only then starts it, so the childReady
    // handler knows which board to destroy. The child is refused on window 1, opens window 2 and
    // starts a looping animation there; its ended flag makes it post childReady once although the
    // end callback runs per loop. After destroying the child, the host waits for 10 loops of 0.02
    // s on its own window, at least 0.2 s in which the orphaned animation can come round again
    // with its callback's board gone.
    const auto r = runWindowed({
        {"index.js", cameraScript(R"(
            export default function () {
                let child = 0;
                on('childReady', async () => {
                    await show('destroy child', Board.destroy(child));
                    await C.setWindow(1);
                    await C.addAnimation([{ time: 0 }, { time: 0.02, looping: true }]);
                    let loops = 0;
                    await C.onAnimationEnd(0, () => { ++loops; });
                    await C.startAnimation(0);
                    await until(async () => loops, n => n >= 10);
                    info('host loops done');
                    quit();
                });
                on('ready', async () => {
                    await show('host window', W.window({ width: 200, height: 100, title: 'H' }));
                    child = await Board.create();
                    await Board.start(child, { bootstrap: 'child.js' });
                });
            })")},
        {"child.js", cameraScript(R"(
            // The work runs after the bootstrap returns: its limit is not what this test is about.
            export default function () { setTimeout(work, 0); }
            async function work() {
                await show('child frame of host window', C.getFrame());
                await show('child selects host window', C.setWindow(1));
                await show('child window', W.window({ width: 120, height: 80, title: 'C' }));
                await show('child selects own window', C.setWindow(2));
                await show('child frame', C.getFrame());
                await C.addAnimation([{ time: 0 }, { time: 0.02, looping: true }]);
                let ended = false;
                await C.onAnimationEnd(0, () => {
                    if (!ended) Board.postHost('childReady', 0);
                    ended = true;
                });
                await C.startAnimation(0);
            })")},
    });
    // A late callback into the destroyed board that brought the program down would show here as a
    // bad status, or below as a missing 'host loops done' row.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each refusal is one row written as two adjacent literals, so there is deliberately no comma
    // between them. The child's 120 by 80 window gives a frame of 1.2 by 0.8, and the long
    // decimals are those values held as floats and printed as doubles.
    expectRows(r, {
        "info host window 1",
        "info child frame of host window rejects Board 2 may not act on window 1: it neither opened it nor is attached "
        "to it",
        "info child selects host window rejects Board 2 may not act on window 1: it neither opened it nor is attached "
        "to it",
        "info child window 2",
        "info child selects own window undefined",
        "info child frame {\"x\":1.2000000476837158,\"y\":0.800000011920929}",
        "info destroy child true",
        "info host loops done",
    });
}
