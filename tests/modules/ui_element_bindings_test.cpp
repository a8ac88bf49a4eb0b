// "Orvek/UserInterface" driven from a real script thread against a window's interface
// drawn by the real renderer (software driver, the tests' Xvfb): text set from script is
// drawn inside its element's frame, colour areas colour their range, measurements match
// the layout, an animation runs and its end callback fires once, and the bindings' errors.
// The test thread plays the process thread: it drains the board's process tasks and draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compositor/Window.hpp"
#include "modules/Modules.hpp"
#include "modules/StubWindows.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Text.hpp"
#include "renderer/support/PixelProbes.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "support/ScriptHarness.hpp"
#include "ui/InputRecords.hpp"
#include "ui/UiRegistry.hpp"

namespace {

using namespace VulkanTest;
using Orvek::UserInterface;
using Element = UserInterface::Element;

// Absolute path on the machine that runs the tests. SetUp copies the file with `copy_file`, which
// throws when the source is missing, so without this font every test of the fixture fails in
// SetUp.
constexpr const char* SystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The doubled backslash keeps the escape intact through C++: six characters go into the script
// source, and the script's own string literal turns them into one character. Pasting the constant
// twice therefore gives a string of length two. The block's solid ink is what lets the tests probe
// single pixels.
constexpr const char* FullBlock = "\\u2588";

// Ownership to keep in mind: the renderer the base fixture makes is moved into window 1 for the
// length of a test. `draw` takes it out for one capture and puts it back, and TearDown returns it
// to the base.
class UiElementBindings : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        // The tests name this copy as `/rom/ui.ttf`, so it has to be in the scratch directory
        // under this name before any of them sets a font.
        std::filesystem::copy_file(SystemFont, scratch / "ui.ttf");
        open();
        // Mid grey differs from the red, white and blue the tests draw, so a probe that lands on
        // bare background cannot pass for ink.
        renderer->set_clear_color(0.5f, 0.5f, 0.5f, 1.0f);
        // Window 1, drawn by the fixture's renderer while the test runs.
        windows = std::make_unique<TestSupport::StubWindows>(assets, std::vector<std::uint32_t>{1});
        // The id 1 must agree in three places: here, in `registry.ensure` below, and in the first
        // argument of the script calls.
        windows->windows.push_back(std::make_unique<Orvek::Window>(1));
        window().width = 200;
        window().height = 150;
        window().renderer = std::move(renderer);
        // The same 200 by 150 as the window and the registry's own size, with fixed scaling, so a
        // coordinate in an element's frame can be used directly as a pixel coordinate.
        ui = registry.ensure(1, 200, 150);
        root = ui->createElement();
        ui->attach(root);

        Orvek::UiProvider provider;
        provider.windowProvider = windows.get();
        provider.registry = &registry;
        // The provider and the module hook are both set before `scripts.start()`, because main.js
        // imports the module and the calls that follow need the window and the interface.
        Orvek::setScriptUiProvider(scripts.scripting, provider);
        scripts.beforeModule = [](Orvek::Scripting& s) { Module::UserInterface(s); };
        // An import is visible only inside the module that makes it. Storing the namespace on
        // `globalThis` is what lets the snippets evaluated by `call` name `UI`.
        scripts.modules["main.js"] =
            "import * as UI from 'Orvek/UserInterface';\n"
            "globalThis.UI = UI;\n"
            "export default function () {}\n";
        // A fatal failure here makes gtest skip the test body but still run TearDown.
        ASSERT_TRUE(scripts.start());
    }
    void TearDown() override {
        // The order matters. The script side stops first, so no script is still using the
        // interface when the registry drops it; the renderer goes back last, because the base
        // TearDown expects to find it in its own member. `ui` dangles once the registry is
        // cleared.
        scripts.stop();
        registry.clearState();
        // `windows` is still null if SetUp failed before making it, for example when the font
        // could not be copied; the renderer then never left the fixture.
        if (windows) renderer = std::move(window().renderer);
        RendererFixture::TearDown();
    }

    // An element under the canvas root, placed at `frame`.
    int add(std::shared_ptr<Orvek::Renderable> renderable, const AABB& frame) {
        // The element is filled in before it is attached to the root, and the returned id is what
        // scripts pass as their second argument. `frame` is in canvas coordinates, while the
        // renderable keeps its own local ones.
        const int id = ui->createElement();
        Element& e = *ui->findElement(id);
        e.hasAbsoluteBox = true;
        e.absoluteBox = frame;
        e.renderable = std::move(renderable);
        ui->findElement(root)->attach(static_cast<std::uint64_t>(id));
        return id;
    }

    // What a call gives the script: "throws <name>: <message>" when the call itself throws,
    // else "resolves <JSON>" or "rejects <message>" once the promise settles.
    std::string call(const std::string& expression) {
        // Remembers how many reports exist, so that the answer is the first row added after this
        // point. If a handler reports before the promise settles, that row is returned and the
        // call's own result stays behind it in the list.
        const std::size_t before = scripts.reports().size();
        // The expression is assigned without `await` inside the first `try`, so only a synchronous
        // throw lands there; a rejection surfaces at the `await` in the second. Merging the two
        // would lose the difference between "throws" and "rejects". A plain value passes through
        // `await` unchanged and also reads as "resolves".
        scripts.eval("(async () => { let p; try { p = " + expression +
                     "; } catch (e) { report('throws ' + e.name + ': ' + e.message); return; }"
                     " try { report('resolves ' + JSON.stringify(await p)); }"
                     " catch (e) { report('rejects ' + e.message); } })()");
        // This thread has to keep pumping while it waits, since it stands in for the process
        // thread that the bindings hand work to. If no report comes, the check fails and the
        // caller gets "(nothing)" instead of an index past the end.
        EXPECT_TRUE(scripts.pumpUntil([&] { return scripts.reports().size() > before; })) << expression;
        const std::vector<std::string> reports = scripts.reports();
        return reports.size() > before ? reports[before] : std::string("(nothing)");
    }

    Pixels draw(double time = 0) {
        // Layout and animation are brought to `time` before anything is queued, since
        // `drawPrepared` draws what this step prepared.
        ui->prepareAndComputeCombinedHash(time);
        // The base fixture's capture works on its own `renderer` member, so the renderer has to be
        // moved there first.
        renderer = std::move(window().renderer);
        const auto queue = [this] { ui->drawPrepared(*renderer); };
        queue();
        Pixels pixels = capture(queue);
        // Without this the window would have no renderer for the next script call, and the next
        // `draw` would move an empty pointer.
        window().renderer = std::move(renderer);
        return pixels;
    }

    std::string js(int id) { return std::to_string(id); }

    // Feeds one pointer sample as the window's input pump would (the test thread is the
    // process thread), then lets every handler it reached run on the script thread.
    void feed(Orvek::InputSampleKind kind, float x, float y, double at, int button = 0) {
        Orvek::InputSample sample;
        sample.kind = kind;
        sample.windowId = 1;
        sample.position = Point(x, y);
        sample.timestamp = at;
        sample.button = button;
        // Times are passed in by the test and are in milliseconds, so gestures depend on the
        // numbers given here and not on how fast the test runs.
        ui->dispatchInput(sample);
        scripts.settle();
    }
    // A click of `button` at (x, y): what the handlers reported for it.
    std::vector<std::string> click(float x, float y, double at, int button = 0) {
        // Down and up are 10 ms apart, well under the long-press times used in these tests (200
        // and 500), so a click cannot turn into a long press.
        const std::size_t before = scripts.reports().size();
        feed(Orvek::InputSampleKind::Down, x, y, at, button);
        feed(Orvek::InputSampleKind::Up, x, y, at + 10, button);
        return reportsSince(before);
    }
    std::vector<std::string> reportsSince(std::size_t before) {
        const std::vector<std::string> all = scripts.reports();
        // The clamp keeps the start iterator within the list: with `before` 5 and only 3 rows the
        // result is empty, not an invalid range.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }
    int blueBox(const AABB& frame) {
        // The box is given in local coordinates, so only the frame's size counts: a frame from
        // (10, 10) to (60, 60) gives a box from (0, 0) to (50, 50).
        return add(std::make_shared<Orvek::Box>(AABB(0, 0, frame.max.x - frame.min.x, frame.max.y - frame.min.y), 0.0f, 1,
                                                glm::vec4(0, 0, 1, 1)),
                   frame);
    }
    // Valid only once SetUp has added the window, as `front()` on an empty list is undefined.
    Orvek::Window& window() { return *windows->windows.front(); }

    // Members are destroyed in reverse order, so the registry goes before the windows and the
    // script harness goes last.
    TestSupport::ScriptHarness scripts;
    std::unique_ptr<TestSupport::StubWindows> windows;
    Orvek::UiRegistry registry{Point(200, 150), Orvek::UiRegistry::UiScaleMode::Fixed};
    // Not owned: it points at the interface the registry holds and is valid only until
    // `registry.clearState()`.
    UserInterface* ui = nullptr;
    int root = 0;
};

// Looser than comparing with pure red, so glyph edges count too. With plain linear blending over
// the grey background, a pixel passes from roughly 57% coverage: red 128 + 127 × 0.57 is just over
// 200, and green and blue are near 55.
bool reddish(const Rgba& p) { return p[0] > 200 && p[1] < 80 && p[2] < 80; }

}  // namespace

TEST_F(UiElementBindings, TextSetFromScriptIsDrawnInsideItsFrameAndMeasuresAsLaidOut) {
    const int text = add(std::make_shared<Orvek::Text>(), AABB(40, 40, 160, 110));
    // Alignment on both axes puts the block over the frame's middle: (40 + 160) / 2 = 100 and (40
    // + 110) / 2 = 75, the pixel probed below.
    ui->findElement(text)->contentAlignX = 1;
    ui->findElement(text)->contentAlignY = 1;
    // The window id and element id that lead the argument list of the calls below.
    const std::string t = "1, " + js(text);
    EXPECT_EQ(call("UI.setTextFont(" + t + ", '/rom/ui.ttf')"), "resolves true");
    EXPECT_EQ(call("UI.setTextSize(" + t + ", 30)"), "resolves true");
    EXPECT_EQ(call("UI.setTextColour(" + t + ", [1, 0, 0, 1])"), "resolves true");
    EXPECT_EQ(call("UI.setTextString(" + t + ", '" + FullBlock + "')"), "resolves true");

    const Pixels pixels = draw();
    EXPECT_TRUE(near(pixels.at(100, 75), Red)) << "the glyph at the frame's centre";
    int redOutside = 0;
    int redInside = 0;
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            // The conditional picks one of the two counters as an lvalue, and the increment
            // applies to that one. The frame is half open: column 40 counts as inside, column 160
            // as outside.
            if (!reddish(pixels.at(x, y))) continue;
            (x >= 40 && x < 160 && y >= 40 && y < 110 ? redInside : redOutside)++;
        }
    }
    // Guards the next check, which would also pass if nothing had been drawn at all.
    EXPECT_GT(redInside, 100) << "ink inside the element's frame";
    EXPECT_EQ(redOutside, 0) << "no ink outside the element's frame";

    // Measurements: the text's own metrics, the frame the layout gave.
    auto* drawn = static_cast<Orvek::Text*>(ui->findElement(text)->renderable.get());
    // The casts to int below drop any fraction, so the comparison holds only when the metrics are
    // whole numbers, which JSON prints without a decimal point.
    const Point size = drawn->getLocalBoundsAABB().size;
    const std::string metrics = call("UI.measureText(" + t + ")");
    EXPECT_EQ(metrics, "resolves {\"size\":{\"x\":" + std::to_string(static_cast<int>(size.x)) +
                           ",\"y\":" + std::to_string(static_cast<int>(size.y)) + "},\"lineAdvance\":" +
                           std::to_string(static_cast<int>(drawn->getLineAdvance())) + ",\"lineCount\":1}")
        << "whole-pixel metrics expected from the font's grid";
    EXPECT_EQ(call("UI.getElementFrame(" + t + ")"),
              "resolves {\"min\":{\"x\":40,\"y\":40},\"max\":{\"x\":160,\"y\":110},\"centre\":{\"x\":100,\"y\":75},"
              "\"center\":{\"x\":100,\"y\":75},\"size\":{\"x\":120,\"y\":70}}");
    // A negative index is accepted and answers with the position of the text's start.
    EXPECT_EQ(call("UI.getTextCaretPosition(" + t + ", -5)"), "resolves {\"x\":0,\"y\":0}");
    // The string has one character, so the index after the last is 1.
    EXPECT_EQ(call("UI.hitTestText(" + t + ", {x: 1000, y: 0})"), "resolves 1") << "past the end: after the last";

    // A layout change made by script shows in the next query.
    EXPECT_EQ(call("UI.setTextString(" + t + ", '" + FullBlock + "\\n" + FullBlock + "')"), "resolves true");
    // No frame is drawn between the change and this query, so the measurement itself has to take
    // account of the new string; a result cached from the last draw would still say one line.
    const std::string twoLines = call("UI.measureText(" + t + ")");
    EXPECT_NE(twoLines.find("\"lineCount\":2"), std::string::npos) << twoLines;
}

// Both spellings, Colour and Color, are called in turn, so this test also covers the aliases.
TEST_F(UiElementBindings, ColourAreaChangesTheColourOfItsRange) {
    auto text = std::make_shared<Orvek::Text>();
    const int id = add(text, AABB(20, 40, 180, 110));
    // Only the vertical alignment is set. Horizontally the text starts at the frame's left edge,
    // which is why the probes below add 20 to the ink's own x.
    ui->findElement(id)->contentAlignY = 1;
    const std::string t = "1, " + js(id);
    EXPECT_EQ(call("UI.setTextFont(" + t + ", '/rom/ui.ttf')"), "resolves true");
    EXPECT_EQ(call("UI.setTextSize(" + t + ", 30)"), "resolves true");
    EXPECT_EQ(call("UI.setTextColor(" + t + ", '#ffffff')"), "resolves true");
    EXPECT_EQ(call("UI.setTextString(" + t + ", '" + FullBlock + FullBlock + "')"), "resolves true");
    EXPECT_EQ(call("UI.listColourAreas(" + t + ")"), "resolves []");
    // The end index is exclusive, so 0 to 1 covers the first character alone. The returned number
    // is the area's id, used below to list and delete it.
    EXPECT_EQ(call("UI.addColourArea(" + t + ", 0, 1, [1, 0, 0, 1])"), "resolves 1");
    EXPECT_EQ(call("UI.listColorAreas(" + t + ")"), "resolves [{\"id\":1,\"start\":0,\"end\":1,\"colour\":[1,0,0,1]}]");

    Pixels pixels = draw();
    // Read after the draw, when the text has been laid out with its font, size and string. The box
    // is in the text's local coordinates.
    const AABB ink = text->getInkBox();
    // The ink must be wide enough for the two probes to sit well apart and away from the edges.
    ASSERT_GT(ink.size.x, 20.0f);
    const int y = 75;
    // A quarter and three quarters of the ink's width are the middles of the two equal blocks.
    // With ink 36 wide from 0, the probes would be at 9 and 27, on either side of the boundary at
    // 18.
    const int firstX = 20 + static_cast<int>(ink.min.x + ink.size.x * 0.25f);
    const int secondX = 20 + static_cast<int>(ink.min.x + ink.size.x * 0.75f);
    EXPECT_TRUE(near(pixels.at(firstX, y), Red)) << "the first character, inside the area";
    EXPECT_TRUE(near(pixels.at(secondX, y), {255, 255, 255, 255})) << "the second character, outside it";

    EXPECT_EQ(call("UI.deleteColourArea(" + t + ", 1)"), "resolves true");
    EXPECT_EQ(call("UI.deleteColorArea(" + t + ", 1)"), "resolves false") << "already gone";
    // The capture has to be made again: the colour change shows only in a newly drawn frame.
    pixels = draw();
    EXPECT_TRUE(near(pixels.at(firstX, y), {255, 255, 255, 255})) << "the area no longer colours it";
}

TEST_F(UiElementBindings, AnimationRunsAndItsEndCallbackFiresOnce) {
    // The shared pointer is kept so that the test can read the animated position straight from the
    // renderable.
    auto box = std::make_shared<Orvek::Box>(AABB(0, 0, 20, 20), 0.0f, 1, glm::vec4(0, 0, 1, 1));
    const int id = add(box, AABB(10, 10, 30, 30));
    const std::string b = "1, " + js(id);
    // The result is the animation's index on this element, and the later calls pass this 0. The
    // key frames move the box 40 units in half a second.
    EXPECT_EQ(
        call("UI.addAnimation(" + b + ", [{time: 0, position: {x: 0, y: 0}}, {time: 0.5, position: {x: 40, y: 0}}])"),
        "resolves 0");
    EXPECT_EQ(call("UI.onAnimationEnd(" + b + ", 0, (t) => report('end ' + t))"), "resolves true");
    EXPECT_EQ(call("UI.startAnimation(" + b + ", 0)"), "resolves true");

    bool moved = false;
    // Runs the clock to 1.0 s, twice the animation's length, so a callback that fired again on
    // later frames would be caught. Step 5 is 0.25 s, half of 0.5 s, hence x = 20.
    for (int step = 0; step <= 20; ++step) {
        const double t = step * 0.05;
        ui->prepareAndComputeCombinedHash(t);
        const float x = box->animationTransformable.getPosition().x;
        if (step == 5) {
            EXPECT_NEAR(x, 20.0f, 0.5f) << "half way at a quarter second";
            moved = true;
        }
        // Pumps on each step, so work queued between the threads proceeds while the clock runs and
        // not only after the loop.
        scripts.pump();
    }
    EXPECT_TRUE(moved);
    scripts.settle();
    std::vector<std::string> ends;
    for (const std::string& row : scripts.reports()) {
        // Keeps the rows that start with "end "; the list also holds the "resolves" rows reported
        // by `call`.
        if (row.rfind("end ", 0) == 0) ends.push_back(row);
    }
    EXPECT_EQ(ends, std::vector<std::string>{"end 0.5"}) << "one end, at the last key frame";

    // Refusals are reported, not passed off as success.
    EXPECT_EQ(call("UI.startAnimation(" + b + ", 3)"), "resolves false");
    EXPECT_EQ(call("UI.onAnimationEnd(" + b + ", 3, () => {})"), "resolves false");
    // The clock is past the last key frame, yet the first stop still answers true; only the second
    // finds nothing to stop.
    EXPECT_EQ(call("UI.stopAnimation(" + b + ")"), "resolves true");
    EXPECT_EQ(call("UI.stopAnimation(" + b + ")"), "resolves false") << "nothing runs any more";
    EXPECT_EQ(call("UI.startAnimation(1, 999, 0)"), "resolves false") << "no such element";
    EXPECT_EQ(call("UI.updateAnimation(" + b + ", 0, [])"), "resolves false");

    // The end callback goes with its element.
    EXPECT_EQ(Module::UserInterfaceInternal::registeredContextCount(scripts.scripting), 1u);
    ui->destroyElement(id);
    // Drops the test's own reference, which would otherwise keep the renderable alive after its
    // element is destroyed. The count is then waited for, because the release need not be complete
    // when `destroyElement` returns.
    box.reset();
    EXPECT_TRUE(scripts.pumpUntil([&] {
        return Module::UserInterfaceInternal::registeredContextCount(scripts.scripting) == 0;
    })) << "the animation's end callback outlived its element";
}

TEST_F(UiElementBindings, ErrorsAreTheBindingsOwn) {
    const int text = add(std::make_shared<Orvek::Text>(), AABB(0, 0, 50, 20));
    // A text and a circle, so that each can serve as the wrong kind of element for the other's
    // setters.
    const int circle = add(std::make_shared<Orvek::Circle>(AABB(0, 0, 10, 10), glm::vec4(1), 16), AABB(0, 30, 10, 40));
    const std::string t = "1, " + js(text);
    const std::string c = "1, " + js(circle);
    struct Case {
        std::string expression;
        std::string expected;
    };
    // Rows marked "throws" fail in the call itself, on argument checks; rows marked "rejects" fail
    // later, once the element is looked at. Arguments therefore come first: `setBoxColor` on a
    // circle with 'red' reports the colour, not the element. Among the arguments, indices are
    // checked before the colour. Box corners need only be finite, so a rectangle with min beyond
    // max is accepted.
    const std::vector<Case> cases = {
        {"UI.setTextSize(1)", "throws TypeError: Expected at least 3 arguments but received 1 for setTextSize of \"Orvek/UserInterface\""},
        {"UI.setTextSize(" + t + ", -4)", "throws InternalError: Text size must be from 1 to 1024"},
        {"UI.setTextSize(" + t + ", 1e9)", "throws InternalError: Text size must be from 1 to 1024"},
        {"UI.setTextSize(" + t + ", NaN)", "throws InternalError: Text size must be from 1 to 1024"},
        {"UI.setTextSize(" + c + ", 12)", "rejects Element is not a text renderable"},
        {"UI.setTextLetterSpacing(" + t + ", NaN)", "throws InternalError: Letter spacing must be a finite number"},
        {"UI.setTextLineSpacing(" + t + ", Infinity)", "throws InternalError: Line spacing must be a finite number"},
        {"UI.setCircleResolution(" + c + ", 65536)", "throws InternalError: Circle resolution must be at most 32767"},
        {"UI.setCircleResolution(" + c + ", NaN)", "throws InternalError: Circle resolution must be at most 32767"},
        {"UI.setCircleResolution(" + c + ", 64)", "resolves true"},
        {"UI.setCircleInset(" + c + ", NaN)", "throws InternalError: Circle inset must be a finite number"},
        {"UI.setCircleStart(" + t + ", 10)", "rejects Element is not a circle renderable"},
        {"UI.setCircleRect(" + c + ", {min: {x: 0, y: 0}, max: {x: Infinity, y: 1}})",
         "throws InternalError: Box corners must be finite numbers"},
        {"UI.setCircleRect(" + c + ", {min: {x: 10, y: 10}, max: {x: 0, y: 0}})", "resolves true"},
        {"UI.setBoxColour(" + c + ", [1, 0, 0])", "rejects Element is not a box renderable"},
        {"UI.setBoxColor(" + c + ", 'red')", "throws RangeError: Invalid colour value"},
        {"UI.setCircleColour(" + c + ", '#00ff00')", "resolves true"},
        {"UI.setShader(" + c + ", {vert: '/rom/a.vert.spv'})", "throws RangeError: Invalid shader definition"},
        {"UI.setShader(" + c + ", {vert: '/rom/a.vert.spv', frag: '/rom/missing.frag.spv'})",
         "rejects Invalid shader definition"},
        {"UI.setTexture(" + t + ", '/rom/ui.ttf')",
         "rejects UI.setTexture failed: text renderables manage font atlas textures internally, or the texture path "
         "is invalid"},
        {"UI.setGeometry(" + c + ", undefined)", "rejects Element is not a mesh renderable"},
        {"UI.addColourArea(" + t + ", 2, 2, [1, 0, 0, 1])",
         "throws RangeError: Colour area requires integer indices with 0 <= start < end"},
        {"UI.addColourArea(" + t + ", 1.5, 3, 'nope')",
         "throws RangeError: Colour area requires integer indices with 0 <= start < end"},
        {"UI.addColourArea(" + t + ", 0, 3, 'nope')", "throws RangeError: Invalid colour value"},
        {"UI.addColourArea(" + c + ", 0, 3, [1, 0, 0, 1])", "rejects Element is not a text renderable"},
        {"UI.listColourAreas(" + c + ")", "rejects Element is not a text renderable"},
        {"UI.deleteColourArea(" + c + ", 1)", "resolves false"},
        {"UI.clearTexture(7, 1)", "resolves false"},
        {"UI.setTextJustify(" + t + ", 'Center')", "resolves true"},
        {"UI.updateAnimation(" + c + ", 0, [])", "resolves false"},
        {"UI.addAnimation(" + c + ", [])", "resolves -1"},
        {"UI.setAnimationTime(" + c + ", 0, NaN)", "resolves false"},
        {"UI.getRenderableBounds(1, 999)",
         "resolves {\"min\":{\"x\":0,\"y\":0},\"max\":{\"x\":0,\"y\":0},\"centre\":{\"x\":0,\"y\":0},"
         "\"center\":{\"x\":0,\"y\":0},\"size\":{\"x\":0,\"y\":0}}"},
        {"UI.measureText(" + c + ")", "resolves {\"size\":{\"x\":0,\"y\":0},\"lineAdvance\":0,\"lineCount\":0}"},
        {"UI.setFontOptions(1, '/rom/ui.ttf')", "throws TypeError: Expected at least 3 arguments but received 2 for setFontOptions of \"Orvek/UserInterface\""},
        {"UI.setFontOptions(1, '/rom/ui.ttf', {})", "resolves true"},
        {"UI.getRenderable(1, 999)", "rejects Element not found"},
    };
    // The rows run in order on the same two elements, so a row that is accepted changes the state
    // later rows see.
    for (const Case& row : cases) EXPECT_EQ(call(row.expression), row.expected) << row.expression;
    // `updateAnimation` without key frames answers at once, without a promise.
    EXPECT_EQ(scripts.eval("UI.updateAnimation(" + c + ", 0, [])"), "false");
}

TEST_F(UiElementBindings, RenderableHandlesAndMissingWindows) {
    const int circle = add(std::make_shared<Orvek::Circle>(AABB(0, 0, 10, 10), glm::vec4(1), 16), AABB(0, 0, 10, 10));
    const std::string first = call("UI.getRenderable(1, " + js(circle) + ")");
    const std::string second = call("UI.getRenderable(1, " + js(circle) + ")");
    // A starts-with test: the handle's value is not fixed, only that the promise resolved.
    EXPECT_EQ(first.rfind("resolves ", 0), 0u) << first;
    EXPECT_NE(first, second) << "every call a new handle";
    EXPECT_NE(first, "resolves 0");

    // Window 9 is neither in the stub windows nor in the registry.
    EXPECT_EQ(call("UI.getRenderable(9, 0)"), "rejects Window not found");
    EXPECT_EQ(call("UI.setTextString(9, 0, 'x')"), "rejects Window not found") << "the window is missing, not the text";
    // A failed lookup must leave the registry as it was and not add an entry for the unknown id.
    EXPECT_EQ(registry.interfaces.count(9), 0u) << "an interface was made for a window that does not exist";
}

TEST_F(UiElementBindings, AMissingFontIsLoggedWithItsControlCharactersEscaped) {
    const int text = add(std::make_shared<Orvek::Text>(), AABB(0, 0, 50, 20));
    // Empties the log, so that what is taken below comes from this call.
    scripts.takeLog();
    // A font file that is not there: no font at all is found for it.
    testing::internal::CaptureStderr();
    // The doubled backslashes leave the escapes for the script to decode, so the font name that
    // reaches the binding holds a real line feed and a real escape character.
    EXPECT_EQ(call("UI.setTextFont(1, " + js(text) + ", 'no\\nsuch\\u001b[31mfont.ttf')"), "resolves false");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "an escape sequence from the script reached standard error";
    const std::string log = TestSupport::ScriptHarness::joinTexts(scripts.takeLog());
    // Here the doubled backslashes stand for literal text: the log must spell the two control
    // characters out as `\x0a` and `\x1b`, while the searches for '\x1b' look for the raw byte.
    EXPECT_NE(log.find("text element " + js(text) + " left without a font: 'no\\x0asuch\\x1b[31mfont.ttf'"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "an escape sequence from the script reached the log";
}

// Input reaches a board's handler through its queue; the board stops and goes while its
// handlers still sit in the interface and events are still queued. Nothing is called after
// the stop and nothing touches the freed runtime (the sanitizers watch).
TEST_F(UiElementBindings, HandlersOutliveAStoppedBoardSafely) {
    const int button = add(std::make_shared<Orvek::Circle>(AABB(0, 0, 40, 40), glm::vec4(1), 16), AABB(20, 20, 60, 60));
    // The handler is made on the script thread, since evaluating the function uses the script
    // context. It is put on the element directly, without going through `setOnPress`.
    scripts.onScript([&](Orvek::Scripting& s) {
        Element* e = ui->findElement(button);
        e->handlers[Orvek::kindIndex(Orvek::InputKind::Press)] = Module::UserInterfaceInternal::makeInputHandler(
            1, button, "Press", s, s.getContext().eval("(e) => report(e.kind + ' ' + e.targetId)", "<handler>"));
        e->hitTarget = true;
    });
    // Hit testing needs the element's frame, which comes from layout; no frame is prepared in this
    // test.
    ui->performLayout();
    // Unlike `feed`, this does not settle afterwards, so the events may still be queued when the
    // next step runs. The point (40, 40) is the centre of the circle's frame.
    const auto press = [&](double at) {
        Orvek::InputSample down;
        down.kind = Orvek::InputSampleKind::Down;
        down.windowId = 1;
        down.position = Point(40, 40);
        down.timestamp = at;
        ui->dispatchInput(down);
        Orvek::InputSample up = down;
        up.kind = Orvek::InputSampleKind::Up;
        up.timestamp = at + 10;
        ui->dispatchInput(up);
    };
    press(1000);
    // Shows that the handler works while the board runs; otherwise the silence checked at the end
    // would prove nothing.
    ASSERT_TRUE(scripts.waitForReports(1)) << "the press reached the script";
    EXPECT_EQ(scripts.reports()[0].rfind("press " + js(button), 0), 0u) << scripts.reports()[0];

    // Events queued just before the stop, more while it runs, and more after it.
    press(2000);
    scripts.scripting.requestScriptStop();
    press(3000);
    while (!scripts.scripting.finishScriptStop()) scripts.pump();
    // From here the runtime is gone while the element still holds its handler, so the next presses
    // go through a handler with no board behind it.
    scripts.scripting.clearState();
    press(4000);
    EXPECT_EQ(Module::UserInterfaceInternal::registeredContextCount(scripts.scripting), 0u);
    const std::size_t calls = scripts.reports().size();
    press(5000);
    EXPECT_EQ(scripts.reports().size(), calls) << "a stopped board's handler was called";
    registry.clearState();  // the interface lets go of the handler after the runtime is gone
    // The registry has just destroyed the interface this pointed to.
    ui = nullptr;
}

// The input setters from script, with pointer samples fed as the window's pump would.
using Lines = std::vector<std::string>;

// Only a hit target stops a press: an element drawn over another takes its presses once
// `setHitTarget` makes it one, and gives them back when a falsy value unmakes it.
TEST_F(UiElementBindings, SetHitTargetDecidesWhetherAnElementOnTopTakesThePress) {
    // Two boxes with the same frame: the one added later lies on top.
    const int under = blueBox(AABB(10, 10, 60, 60));
    const int over = blueBox(AABB(10, 10, 60, 60));
    // Brings the layout up to date, so the clicks find the frames of the new elements.
    ui->prepareAndComputeCombinedHash(0);
    EXPECT_EQ(call("UI.setOnPress(1, " + js(under) + ", (e) => report('under ' + e.phase))"), "resolves true");
    // The lower box was not made a hit target by a call; setting its press handler is enough for
    // it to take the click. The parentheses around `Lines{...}` are needed because the macro would
    // otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(click(30, 30, 1000), (Lines{"under start", "under end"})) << "the element on top is no hit target";
    // Any truthy value works, here a string, and the 0 further down is the falsy counterpart.
    EXPECT_EQ(call("UI.setHitTarget(1, " + js(over) + ", 'yes')"), "resolves true");
    EXPECT_EQ(click(30, 30, 2000), Lines{}) << "the element on top takes the press, and has no handler";
    EXPECT_EQ(call("UI.setHitTarget(1, " + js(over) + ", 0)"), "resolves true");
    EXPECT_EQ(click(30, 30, 3000), (Lines{"under start", "under end"}));
    EXPECT_EQ(call("UI.setHitTarget(1, 999, true)"), "resolves false") << "no such element";
}

// Options set from script choose what starts a gesture on the element: here only the
// secondary button, and a long press after 200 ms instead of 500.
TEST_F(UiElementBindings, InputOptionsFromScriptChooseTheButtonsAndTheLongPressTime) {
    const int button = blueBox(AABB(10, 10, 60, 60));
    ui->prepareAndComputeCombinedHash(0);
    const std::string b = "1, " + js(button);
    EXPECT_EQ(call("UI.setOnPress(" + b + ", (e) => report('press ' + e.phase + ' ' + e.button))"), "resolves true");
    EXPECT_EQ(click(30, 30, 1000, 0), (Lines{"press start primary", "press end primary"})) << "the default: the primary button";
    EXPECT_EQ(call("UI.setInputOptions(" + b + ", {buttons: ['secondary'], longPressMs: 200})"), "resolves true");
    EXPECT_EQ(click(30, 30, 2000, 0), Lines{}) << "the primary button no longer starts a press";
    EXPECT_EQ(click(30, 30, 3000, 1), (Lines{"press start secondary", "press end secondary"}));

    EXPECT_EQ(call("UI.setOnLongPress(" + b + ", () => report('long'))"), "resolves true");
    const std::size_t before = scripts.reports().size();
    feed(Orvek::InputSampleKind::Down, 30, 30, 4000, 1);
    // Time moves only through `advanceInput`. The press began at 4000, so with 200 ms the long
    // press is due at 4200: nothing at 4199, and the report one millisecond later.
    ui->advanceInput(4199);
    scripts.settle();
    EXPECT_EQ(reportsSince(before), (Lines{"press start secondary"}));
    ui->advanceInput(4200);
    scripts.settle();
    feed(Orvek::InputSampleKind::Up, 30, 30, 4300, 1);
    EXPECT_EQ(reportsSince(before), (Lines{"press start secondary", "long", "press end secondary"})) << "after the 200 ms asked for";
    // A zero threshold is refused in the call itself, before any promise is made.
    EXPECT_EQ(call("UI.setInputOptions(" + b + ", {longPressMs: 0})"), "throws InternalError: invalid input thresholds");
}

// A long-press handler set from script is called once per held press, and no more once
// it is cleared with null.
TEST_F(UiElementBindings, ALongPressHandlerFromScriptIsCalledOncePerHeldPress) {
    const int button = blueBox(AABB(10, 10, 60, 60));
    ui->prepareAndComputeCombinedHash(0);
    const std::string b = "1, " + js(button);
    EXPECT_EQ(call("UI.setOnLongPress(" + b + ", (e) => report('long ' + e.targetId))"), "resolves true");
    const auto hold = [&](double at) {
        const std::size_t before = scripts.reports().size();
        feed(Orvek::InputSampleKind::Down, 30, 30, at);
        // Ticks every 100 ms up to 900 ms. With the default of 500 ms the long press is due at the
        // fifth tick, and the four ticks after it must not report it again.
        for (double t = at + 100; t <= at + 900; t += 100) ui->advanceInput(t);
        scripts.settle();
        feed(Orvek::InputSampleKind::Up, 30, 30, at + 1000);
        return reportsSince(before);
    };
    EXPECT_EQ(hold(1000), (Lines{"long " + js(button)}));
    EXPECT_EQ(click(30, 30, 3000), Lines{}) << "a short press is no long press";
    EXPECT_EQ(call("UI.setOnLongPress(" + b + ", null)"), "resolves true");
    EXPECT_EQ(hold(5000), Lines{});
    EXPECT_EQ(call("UI.setOnLongPress(" + b + ", 5)"), "throws InternalError: input handler must be a function or null");
}

// `stopScroll` ends the element's scroll session at once: its handler hears the cancel
// with the reason, and the session's stop delay ends nothing more.
TEST_F(UiElementBindings, StopScrollFromScriptEndsTheScrollSession) {
    // The content is 300 high in a view 50 high, which leaves 250 to scroll, so the wheel step
    // below is not cut short by the end of the list. The element is attached in `then`, so the
    // call resolves with the result of `attach`.
    EXPECT_EQ(call("UI.createElement(1, {id: 'list', layout: {type: 'column'}, scroll: true, "
                   "item: {aabb: {min: {x: 10, y: 10}, max: {x: 110, y: 60}}}, child: [{item: {size: {x: 100, y: 300}}}]})"
                   ".then((id) => UI.attach(1, " + js(root) + ", id))"),
              "resolves true");
    ui->prepareAndComputeCombinedHash(0);
    // The `id` given in the script's definition is the name the element is found by here; the
    // numeric id is assigned by the interface.
    const int list = ui->findByName("list");
    const std::string b = "1, " + js(list);
    EXPECT_EQ(call("UI.setOnScroll(" + b + ", (e) => report('scroll ' + e.phase + (e.reason ? ' ' + e.reason : '')))"),
              "resolves true");
    const std::size_t before = scripts.reports().size();
    // Built by hand because `feed` has no parameters for a scroll delta or its unit.
    Orvek::InputSample wheel;
    wheel.kind = Orvek::InputSampleKind::Wheel;
    wheel.windowId = 1;
    wheel.position = Point(50, 30);
    wheel.scrollDelta = Point(0, 1);
    wheel.unit = "step";
    wheel.timestamp = 1000;
    ui->dispatchInput(wheel);
    scripts.settle();
    EXPECT_EQ(reportsSince(before), (Lines{"scroll start", "scroll change"}));
    // The handler hears the cancel before the call's promise settles.
    EXPECT_EQ(call("UI.stopScroll(" + b + ")"), "scroll cancel scroll-stopped");
    ui->advanceInput(1500);  // past the stop delay of the session
    scripts.settle();
    // The last row is the result of the `stopScroll` call itself: `call` returned the cancel row
    // that came before it. No "scroll end" may follow, even though the clock has passed the stop
    // delay.
    EXPECT_EQ(reportsSince(before),
              (Lines{"scroll start", "scroll change", "scroll cancel scroll-stopped", "resolves true"}));
    EXPECT_EQ(call("UI.getScrollOffset(" + b + ")"), "resolves {\"x\":0,\"y\":40}") << "stopped where it was";
    EXPECT_EQ(call("UI.stopScroll(1, 999)"), "resolves false");
}

// `setAnimationTime` holds an animation at one time whatever the clock says;
// `clearAnimationTime` lets it follow the clock again.
TEST_F(UiElementBindings, AHeldAnimationFollowsTheClockAgainOnceItsTimeIsCleared) {
    auto box = std::make_shared<Orvek::Box>(AABB(0, 0, 20, 20), 0.0f, 1, glm::vec4(0, 0, 1, 1));
    const int id = add(box, AABB(10, 10, 30, 30));
    const std::string b = "1, " + js(id);
    // With the clock at 0 when the animation starts, clock time and animation time are the same
    // number below.
    ui->prepareAndComputeCombinedHash(0);
    EXPECT_EQ(call("UI.addAnimation(" + b + ", [{time: 0, position: {x: 0, y: 0}}, {time: 1, position: {x: 40, y: 0}}])"),
              "resolves 0");
    EXPECT_EQ(call("UI.startAnimation(" + b + ", 0)"), "resolves true");
    EXPECT_EQ(call("UI.setAnimationTime(" + b + ", 0, 0.25)"), "resolves true");
    const auto xAt = [&](double time) {
        ui->prepareAndComputeCombinedHash(time);
        return box->animationTransformable.getPosition().x;
    };
    // The held time is 0.25 of a one-second animation over 40 units, so x stays at 10 even though
    // the clock alone would give 20 here.
    EXPECT_NEAR(xAt(0.5), 10.0f, 0.5f) << "held at a quarter of the way";
    EXPECT_NEAR(xAt(0.75), 10.0f, 0.5f) << "still held as the clock goes on";
    EXPECT_EQ(call("UI.clearAnimationTime(" + b + ")"), "resolves true");
    // The same clock time as two checks earlier, so the change comes only from clearing. The
    // animation jumps to where the clock puts it, 0.75 × 40 = 30, and does not carry on from the
    // held 10.
    EXPECT_NEAR(xAt(0.75), 30.0f, 0.5f) << "three quarters of the way, as the clock says";
    EXPECT_EQ(call("UI.clearAnimationTime(1, 999)"), "resolves false");
}
