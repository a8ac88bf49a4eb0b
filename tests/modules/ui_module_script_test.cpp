// "Orvek/UserInterface" in the real program under the test's Xvfb: the host and a board
// both have the module, each reaching its own interface of a real window, and a board
// destroyed with an end callback still registered leaves the sanitizers silent.
#include <gtest/gtest.h>

#include "modules/WindowScriptSupport.hpp"

using namespace WindowScript;

namespace {

// Puts the import line in front of a script body, so host and child each load the module in their
// own board and call it through the same UI name.
std::string uiScript(const std::string& body) { return script("import * as UI from 'Orvek/UserInterface';\n" + body); }

}  // namespace

TEST(UserInterfaceModule, HostAndBoardsReachTheirInterfacesOfRealWindows) {
    // The steps are chained by messages, which fixes the order of the rows. The host opens window
    // 1, attaches it to the child and starts it; the child posts childDone after its last row.
    // Only then does the host destroy the child, await that, and read a frame, which shows that
    // its own interface still answers afterwards.
    const auto r = runWindowed({
        {"index.js", uiScript(R"(
            export default function () {
                let child = 0;
                on('childDone', async () => {
                    await show('destroy child', Board.destroy(child));
                    await show('host frame after', UI.getElementFrame(1, 0));
                    quit();
                });
                on('ready', async () => {
                    await show('host window', W.window({ width: 200, height: 120, title: 'U' }));
                    await show('host element', UI.getRenderable(1, 0));
                    await show('host no window', UI.getRenderable(9, 0));
                    child = await Board.create();
                    await show('attach', W.attach(1, child));
                    await Board.start(child, { bootstrap: 'child.js' });
                });
            })")},
        {"child.js", uiScript(R"(
            export default async function () {
                await show('child element', UI.getRenderable(1, 0));
                await show('child no window', UI.getRenderable(9, 0));
                try { UI.setTextSize(1, 0, 5000); } catch (e) { info('child size throws ' + e.message); }
                await show('child end', UI.onAnimationEnd(1, 0, 0, () => info('never')));
                await show('child start', UI.startAnimation(1, 0, 0));
                await show('child frame', UI.getElementFrame(1, 3));
                Board.postHost('childDone', 0);
            })")},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A missing element is reported in three ways: getRenderable rejects, the two animation calls
    // give false, and getElementFrame gives an all-zero frame. Id 9 belongs to no window, so it
    // gets the other message. The size 5000 throws at the call itself, outside 1 to 1024, although
    // element 0 doesn't exist either.
    expectRows(r, {
        "info host window 1",
        "info host element rejects Element not found",
        "info host no window rejects Window not found",
        "info attach true",
        "info child element rejects Element not found",
        "info child no window rejects Window not found",
        "info child size throws Text size must be from 1 to 1024",
        "info child end false",
        "info child start false",
        "info child frame {\"min\":{\"x\":0,\"y\":0},\"max\":{\"x\":0,\"y\":0},\"centre\":{\"x\":0,\"y\":0},"
        "\"center\":{\"x\":0,\"y\":0},\"size\":{\"x\":0,\"y\":0}}",
        "info destroy child true",
        "info host frame after {\"min\":{\"x\":0,\"y\":0},\"max\":{\"x\":0,\"y\":0},\"centre\":{\"x\":0,\"y\":0},"
        "\"center\":{\"x\":0,\"y\":0},\"size\":{\"x\":0,\"y\":0}}",
    });
    // The end callback would print this word, so it must run neither while the child lives nor
    // while it is destroyed.
    EXPECT_EQ(r.out.find("never"), std::string::npos);
}
