// The exported interface and window-input functions in-process: a scoped provider with a
// window of its own, the trees, layouts, scrolling and handlers the functions build, and
// the misuse a plug-in can commit (wrong thread, unknown window, absent element).
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "assets/Assets.hpp"
#include "compositor/Window.hpp"
#include "native/InterfaceExports.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/Box.hpp"
#include "support/CapturedLog.hpp"
#include "ui/UiRegistry.hpp"
#include "support/StartedScope.hpp"

using namespace Orvek;

namespace {

constexpr std::uint32_t WindowId = 1;

// One window of 800 x 600 pixels, without a renderer.
class OneWindow : public WindowProvider {
public:
    // The size is set by hand because no real window is opened. Layouts use it: a root element
    // fills these 800 x 600 pixels.
    OneWindow() : window(WindowId) {
        window.width = 800;
        window.height = 600;
    }
    bool initialize() override { return true; }
    void cleanup() override {}
    // Any other id gives null, which is how the tests get a window that does not exist.
    Window* getWindow(std::uint32_t id) override { return id == WindowId ? &window : nullptr; }
    bool windowExists(std::uint32_t id) const override { return id == WindowId; }
    std::vector<std::uint32_t> listWindows() const override { return {WindowId}; }
    void presentWindow(std::uint32_t) override {}
    void processInputEvents() override {}
    void setWindowRenderingEnabled(std::uint32_t, bool) override {}
    int getWindowRefreshHz(std::uint32_t) const override { return 60; }
    Assets& getAssets() override { return assets; }

    Assets assets{""};
    Window window;
};

// The provider is registered under the scope's id and the exported functions find the window and
// the registry through it. GoogleTest builds a new fixture for each test, so no tree or handler
// carries over from one to the next.
class InterfaceExports : public ::testing::Test {
protected:
    void SetUp() override {
        // The provider holds bare pointers to the fixture's members, so it must be unregistered in
        // TearDown, before those members are destroyed.
        UiProvider provider;
        provider.windowProvider = &windows;
        provider.registry = &registry;
        setScopedUiProvider(scope.id(), provider);
    }
    // The test body's locals are already gone when this runs. A registration that still has a
    // release function at that point would hold a pointer to a dead Registration, so tests must
    // not leave one behind.
    void TearDown() override {
        registry.clearState();
        clearScopedUiProvider(scope.id());
    }
    // Looking up with at throws if the window has no interface yet, so a test creates an element
    // before it calls this.
    UserInterface& ui() { return *registry.interfaces.at(WindowId); }
    UserInterface::Element& element(int id) { return *ui().findElement(id); }
    // The ASSERT macros return void and cannot be used in a helper that returns a value. A failure
    // is therefore recorded and the id stays -1, which later calls then receive.
    int create() {
        int id = -1;
        EXPECT_EQ(pirn_ui_create_element(WindowId, &id), 1);
        return id;
    }
    PirnUiAabb frameOf(int id) {
        PirnUiAabb frame{};
        EXPECT_EQ(pirn_ui_get_element_frame(WindowId, id, &frame), 1);
        return frame;
    }

    // The order of these members matters: the guard takes the scope's address, so the scope is
    // built first and, as destruction runs in reverse, outlives the guard.
    TestSupport::StartedScope scope;
    ThreadScopeGuard scopes{&scope};
    OneWindow windows;
    UiRegistry registry;
};

// What one registration's handler saw, and how often its data was released.
struct Registration {
    // The handler copies the phase into a string because the event's texts are borrowed and may
    // not be there once the call returns.
    std::vector<int> kinds;
    std::vector<std::string> phases;
    int released = 0;
    static void handle(const OrvekInputEvent* event, void* data) {
        auto* r = static_cast<Registration*>(data);
        r->kinds.push_back(event->kind);
        r->phases.push_back(event->phase);
    }
    // Counting instead of freeing makes a second release show up as 2, where a delete would be
    // undefined behaviour.
    static void release(void* data) { ++static_cast<Registration*>(data)->released; }
};

InputSample mouse(InputSampleKind kind, float x, float y, double t) {
    InputSample s;
    s.kind = kind;
    s.position = Point(x, y);
    s.timestamp = t;
    return s;
}

}  // namespace

TEST_F(InterfaceExports, ARowOfElementsIsBuiltAndLaidOut) {
    const int row = create();
    const int text = create();
    const int button = create();
    EXPECT_EQ(pirn_ui_attach_root(WindowId, row), 1);
    EXPECT_EQ(pirn_ui_attach(WindowId, row, text), 1);
    EXPECT_EQ(pirn_ui_attach(WindowId, row, button), 1);
    EXPECT_EQ(pirn_ui_attach(WindowId, row, 999), 0) << "an absent child";
    EXPECT_EQ(pirn_ui_set_layout_type(WindowId, row, 1), 1);
    EXPECT_EQ(pirn_ui_set_layout_padding(WindowId, row, 10, 10, 10, 10), 1);
    EXPECT_EQ(pirn_ui_set_layout_gap(WindowId, row, 20), 1);
    // The auto flags are turned on first so that setting a size has something to turn off.
    EXPECT_EQ(pirn_ui_set_layout_auto(WindowId, text, 1, 1), 1);
    EXPECT_EQ(pirn_ui_set_layout_size(WindowId, text, 200, 50), 1);
    EXPECT_FALSE(element(text).autoWidth) << "a size turns the auto flags off";
    EXPECT_EQ(pirn_ui_set_layout_size(WindowId, button, 100, 40), 1);
    EXPECT_EQ(pirn_ui_set_renderable_text(WindowId, text), 1);
    EXPECT_EQ(pirn_ui_set_text_string(WindowId, text, "Hello"), 1);
    const float radii[4] = {4, 4, 4, 4};
    const int segments[4] = {4, 4, 4, 4};
    // The radii are required: this call differs from the accepted one below in its null radii and
    // its empty rectangle.
    EXPECT_EQ(pirn_ui_set_renderable_box(WindowId, button, nullptr, segments, 0, {1, 0, 0, 1}, 0, {}), 0);
    EXPECT_EQ(pirn_ui_set_renderable_box(WindowId, button, radii, segments, 0, {1, 0, 0, 1}, 0, {{0, 0}, {100, 40}}), 1);
    EXPECT_NE(dynamic_cast<Box*>(element(button).renderable.get()), nullptr);
    EXPECT_EQ(pirn_ui_set_element_id(WindowId, button, "ok"), 1);
    // A missing id and a null one both give -1, so a caller can tell them from element ids without
    // a separate status.
    EXPECT_EQ(pirn_ui_get_element_by_id(WindowId, "ok"), button);
    EXPECT_EQ(pirn_ui_get_element_by_id(WindowId, "nothing"), -1);
    EXPECT_EQ(pirn_ui_get_element_by_id(WindowId, nullptr), -1);

    // Reading a frame does not trigger a layout. Frames keep their old values, here zero, until
    // performLayout runs.
    EXPECT_EQ(frameOf(button).size.x, 0.0f) << "no layout has run yet";
    ui().performLayout();
    const PirnUiAabb t = frameOf(text);
    const PirnUiAabb b = frameOf(button);
    EXPECT_EQ(t.min.x, 10.0f);
    EXPECT_EQ(t.min.y, 10.0f);
    EXPECT_EQ(t.size.x, 200.0f);
    // 10 of padding + 200 of text + 20 of gap = 230.
    EXPECT_EQ(b.min.x, 230.0f) << "after the text and the gap";
    EXPECT_EQ(b.size.y, 40.0f);

    float margin[4] = {};
    EXPECT_EQ(pirn_ui_set_margin(WindowId, button, 1, 2, 3, 4), 1);
    EXPECT_EQ(pirn_ui_get_margin(WindowId, button, margin), 1);
    EXPECT_EQ(margin[3], 4.0f);
    EXPECT_EQ(pirn_ui_get_margin(WindowId, button, nullptr), 0);
    // The two setters treat a 3 differently: justify stores it, while align has no such value and
    // stores 0. Both still return 1, so the return value does not show the fallback.
    EXPECT_EQ(pirn_ui_set_layout_justify(WindowId, row, 3), 1);
    EXPECT_EQ(element(row).justify, 3);
    EXPECT_EQ(pirn_ui_set_layout_align(WindowId, row, 3), 1);
    EXPECT_EQ(element(row).align, 0);
    // The corners come in the wrong order and are sorted per axis, giving a min of (10, 20).
    EXPECT_EQ(pirn_ui_set_layout_absolute_aabb(WindowId, button, {{50, 50}, {10, 20}}), 1);
    EXPECT_EQ(element(button).absoluteBox.min, Point(10, 20));

    EXPECT_EQ(pirn_ui_detach(WindowId, row, button), 1);
    EXPECT_EQ(pirn_ui_detach(WindowId, row, button), 0) << "no longer a child";
    EXPECT_EQ(pirn_ui_destroy_element(WindowId, button), 1);
    // Destroying is about the end state, so an absent element counts as success. The setters in
    // contrast return 0 for one.
    EXPECT_EQ(pirn_ui_destroy_element(WindowId, 12345), 1) << "an id that never existed";
    EXPECT_EQ(pirn_ui_set_layout_gap(WindowId, button, 1), 0) << "a destroyed element";
    EXPECT_EQ(pirn_ui_set_layout_gap(7, row, 1), 0) << "a window that does not exist";
}

TEST_F(InterfaceExports, ScrollingIsValidatedAndClampedByTheLayout) {
    const int list = create();
    pirn_ui_attach_root(WindowId, list);
    // Type 2 stacks the children downwards, so two items of 400 make 800 of content.
    pirn_ui_set_layout_type(WindowId, list, 2);
    for (int i = 0; i < 2; ++i) {
        const int item = create();
        pirn_ui_attach(WindowId, list, item);
        pirn_ui_set_layout_size(WindowId, item, 100, 400);
    }
    PirnUiScrollOptions options{1, 'y', 40, 8, 5, 100};
    struct Case {
        const char* what;
        void (*change)(PirnUiScrollOptions&);
    } invalid[] = {
        {"axis b", [](PirnUiScrollOptions& o) { o.axis = 'b'; }},
        {"zero wheel step", [](PirnUiScrollOptions& o) { o.wheelStep = 0; }},
        {"negative stop delay", [](PirnUiScrollOptions& o) { o.stopDelayMs = -1; }},
        {"NaN friction", [](PirnUiScrollOptions& o) { o.friction = std::nanf(""); }},
    };
    // These refusals run before scrolling is ever enabled, so the failing scroll_to below also
    // shows that none of them enabled it in part.
    for (const Case& c : invalid) {
        PirnUiScrollOptions o = options;
        c.change(o);
        EXPECT_EQ(pirn_ui_set_scroll(WindowId, list, o), 0) << c.what;
    }
    OrvekInputPoint offset{};
    EXPECT_EQ(pirn_ui_scroll_to(WindowId, list, {0, 50}), 0) << "scrolling is not enabled yet";
    EXPECT_EQ(pirn_ui_set_scroll(WindowId, list, options), 1);
    // Enabling scrolling makes the element a hit target without any handler, as wheel and drag
    // input has to reach it.
    EXPECT_TRUE(element(list).hitTarget);
    // A target past the end is accepted and limited afterwards: 800 - 600 leaves a largest offset
    // of 200, whatever was asked for.
    EXPECT_EQ(pirn_ui_scroll_to(WindowId, list, {0, 1000}), 1);
    EXPECT_EQ(pirn_ui_get_scroll_offset(WindowId, list, &offset), 1);
    EXPECT_EQ(offset.y, 200.0f) << "800 of content in a 600 high list";
    EXPECT_EQ(pirn_ui_stop_scroll(WindowId, list), 1);
    options.enabled = 0;
    EXPECT_EQ(pirn_ui_set_scroll(WindowId, list, options), 1);
    EXPECT_EQ(pirn_ui_get_scroll_offset(WindowId, list, &offset), 1);
    EXPECT_EQ(offset.y, 0.0f) << "disabling resets the offset";
}

TEST_F(InterfaceExports, HandlersAreCalledWithFlatEventsAndReleasedOnce) {
    const int button = create();
    pirn_ui_attach_root(WindowId, button);
    Registration first;
    // Valid kinds are 0 to 7, so 8 and -1 are the nearest values outside. A kind out of range is
    // refused before the data is taken over, so its release function is not called and the caller
    // still owns the data.
    EXPECT_EQ(pirn_ui_set_input_handler(WindowId, button, 8, Registration::handle, &first, Registration::release), 0);
    EXPECT_EQ(pirn_ui_set_input_handler(WindowId, button, -1, Registration::handle, &first, Registration::release), 0);
    EXPECT_EQ(first.released, 0) << "nothing was built for a kind out of range";

    EXPECT_EQ(pirn_ui_set_input_handler(WindowId, button, 0, Registration::handle, &first, Registration::release), 1);
    EXPECT_TRUE(element(button).hitTarget);
    // Input is matched against laid-out frames, so without this the button would have no area to
    // hit. As the root it fills the window, and (100, 100) lies inside it.
    ui().performLayout();
    ui().dispatchInput(mouse(InputSampleKind::Down, 100, 100, 1000));
    ui().dispatchInput(mouse(InputSampleKind::Up, 100, 100, 1010));
    // This has to be an ASSERT, since the next lines index into the vectors.
    ASSERT_FALSE(first.kinds.empty());
    EXPECT_EQ(first.kinds[0], 0);
    EXPECT_EQ(first.phases[0], "start");

    Registration second, third;
    EXPECT_EQ(pirn_ui_set_input_handler(WindowId, button, 0, Registration::handle, &second, Registration::release), 1);
    EXPECT_EQ(first.released, 1) << "a replaced registration releases its data once";
    // A null handler removes the current registration: second is released, while third was never
    // taken over and stays with the caller.
    EXPECT_EQ(pirn_ui_set_input_handler(WindowId, button, 0, nullptr, &third, Registration::release), 1);
    EXPECT_EQ(third.released, 0) << "a null handler takes no data";
    EXPECT_EQ(second.released, 1);
    EXPECT_EQ(first.released, 1);

    const PirnUiInputOptions blocking{1, 6, 10, 500, 300, 'a', 1, 0};
    const int other = create();
    // Options alone, with no handler set, are enough to make an element a hit target.
    EXPECT_EQ(pirn_ui_set_input_options(WindowId, other, blocking), 1);
    EXPECT_TRUE(element(other).hitTarget);
    PirnUiInputOptions bad = blocking;
    bad.buttons = 0;
    EXPECT_EQ(pirn_ui_set_input_options(WindowId, other, bad), 0);

    // Window level: one set per owner, replaced when the owner registers again.
    OrvekInputHandlerFn handlers[8] = {Registration::handle};
    // Only kind 0 has a handler, and the other seven entries are null. Passing null for the
    // release functions means nothing is called on first when the set is replaced.
    void* data[8] = {&first};
    EXPECT_EQ(orvek_input_set_handlers(WindowId, handlers, data, nullptr), 1);
    EXPECT_EQ(orvek_input_set_handlers(WindowId, handlers, data, nullptr), 1);
    // Both containers are checked because each registration has an entry in both, and replacing
    // must not leave an old one behind in either.
    EXPECT_EQ(ui().windowHandlers.size(), 1u);
    EXPECT_EQ(ui().windowHandlerRefs.size(), 1u);
    EXPECT_EQ(orvek_input_set_options(WindowId, bad), 0);
    EXPECT_EQ(orvek_input_set_options(WindowId, blocking), 1);
    EXPECT_TRUE(ui().input.defaultOptions.blockInput);
}

TEST_F(InterfaceExports, AnimationsPlayHoldAndReplaceOnTheElementsRenderable) {
    const int e = create();
    PirnUiAnimationFrame frames[2] = {};
    frames[1].time = 1.0;
    frames[1].hasOpacity = 1;
    frames[1].opacity = 0.5f;
    int index = -1;
    // Indices count up from 0 per element. The second creation yields 1, which makes 2 the first
    // index that start must refuse.
    EXPECT_EQ(pirn_ui_create_animation(WindowId, e, frames, 2, &index), 1);
    EXPECT_EQ(pirn_ui_create_animation(WindowId, e, frames, 2, &index), 1);
    EXPECT_EQ(index, 1);
    // The reference stays valid to the end of the test because the calls below change the
    // renderable's animations and never replace the renderable.
    Renderable& r = *element(e).renderable;
    EXPECT_EQ(pirn_ui_start_animation(WindowId, e, 2), 0);
    EXPECT_EQ(pirn_ui_set_animation_time(WindowId, e, 1, INFINITY), 0);
    // Setting a time makes the animation current and holds it there, which is what scrubbing
    // records. Clearing the time ends the hold and leaves no current animation, shown as -1.
    EXPECT_EQ(pirn_ui_set_animation_time(WindowId, e, 1, 0.25), 1);
    EXPECT_EQ(r.getCurrentAnimation(), 1);
    EXPECT_TRUE(r.scrubbing);
    EXPECT_EQ(pirn_ui_update_animation(WindowId, e, 1, frames, 2), 1);
    EXPECT_TRUE(r.scrubbing) << "a held animation stays held when replaced";
    EXPECT_EQ(pirn_ui_clear_animation_time(WindowId, e), 1);
    EXPECT_EQ(r.getCurrentAnimation(), -1);
    EXPECT_EQ(pirn_ui_start_animation(WindowId, e, 0), 1);
    EXPECT_EQ(pirn_ui_stop_animation(WindowId, e), 1);
    EXPECT_EQ(r.getCurrentAnimation(), -1);
}

TEST_F(InterfaceExports, EveryFunctionRefusesOffTheProcessThread) {
    const int e = create();
    Registration refused;
    TestSupport::CapturedLog log;
    std::thread([&] {
        // The new thread gets the same scope, so the refusals below come from being on the wrong
        // thread and not from lacking a scope.
        ThreadScopeGuard scopes(&scope);
        int id = 0;
        // Arguments are checked ahead of the thread, so these two calls fail without logging the
        // thread error.
        EXPECT_EQ(pirn_ui_create_element(WindowId, nullptr), 0) << "tested before the thread";
        EXPECT_EQ(pirn_ui_scroll_to(WindowId, e, {std::nanf(""), 0}), 0) << "tested before the thread";
        EXPECT_EQ(pirn_ui_create_element(WindowId, &id), 0);
        // The refusal is 0 here, not the -1 that an unknown id gives on the right thread.
        EXPECT_EQ(pirn_ui_get_element_by_id(WindowId, "x"), 0);
        // Even the setters that the program only ever calls there: the tree takes no locks.
        EXPECT_EQ(pirn_ui_set_layout_gap(WindowId, e, 4), 0);
        // The kind is valid this time, so the data has been taken over by the time the thread is
        // checked. It must then be released even though the call fails, unlike a kind out of
        // range.
        EXPECT_EQ(pirn_ui_set_input_handler(WindowId, e, 1, Registration::handle, &refused, Registration::release), 0);
    }).join();
    // The thread was joined straight after it started, so the count, the log and the element can
    // be read here without a lock.
    EXPECT_EQ(refused.released, 1) << "the refused registration released its data at once";
    // Four entries: creating an element, looking one up by id, setting the gap and setting the
    // handler.
    EXPECT_EQ(log.errors(), std::vector<std::string>(4, OutsideProcessThread));
    EXPECT_EQ(element(e).gap, 0.0f);
}
