// The readers of "Orvek/UserInterface" option values and element specifications, and the
// settings an element is created with.
#include <gtest/gtest.h>

#include <sstream>

#include "modules/ReaderTestSupport.hpp"
#include "modules/UserInterfaceOptions.hpp"
#include "modules/UserInterfaceSpecification.hpp"
#include "renderables/Renderable.hpp"
#include "ui/UiElementSettings.hpp"
#include "ui/UserInterface.hpp"

namespace {

using ReaderTest::Case;
using ReaderTest::num;
namespace UI = Module::UserInterfaceInternal;

// Appends a name and value only when the optional holds something. That keeps an absent key apart
// from one set to 0 or false: gap: 0 prints " gap 0", while a gap that was never given prints
// nothing.
template <typename T>
void field(std::ostringstream& out, const char* name, const std::optional<T>& value) {
    if (!value) return;
    out << " " << name << " ";
    // Four-sided values print in index order, so padding {t: 4, l: 2} gives 4,0,0,2 with t first
    // and l last. Other types go through double, which turns a bool into 0 or 1.
    if constexpr (std::is_same_v<T, std::array<float, 4>>) {
        out << num((*value)[0]) << "," << num((*value)[1]) << "," << num((*value)[2]) << "," << num((*value)[3]);
    } else {
        out << num(static_cast<double>(*value));
    }
}

// The order of the fields is fixed here and not by the order of the script's keys, so the expected
// texts must follow this list. A field added in the middle shifts the text of each case that sets
// it together with a later one.
std::string layoutText(qjs::Value v) {
    const UI::LayoutRequest l = UI::readLayout(v);
    std::ostringstream out;
    out << "layout";
    field(out, "type", l.type);
    field(out, "wrap", l.wrap);
    field(out, "wrapLimit", l.wrapLimit);
    field(out, "gap", l.gap);
    field(out, "padding", l.padding);
    field(out, "justify", l.justify);
    field(out, "align", l.align);
    field(out, "columns", l.gridColumns);
    field(out, "flowByRow", l.gridFlowByRow);
    field(out, "gridAlign", l.gridAlignItems);
    return out.str();
}

// Fill and the two axes are separate optionals. A single word such as 'middle' sets all three,
// printing "fill 0 x 1 y 1", while the object form {x: 'right'} leaves fill unset and prints only
// x.
std::string alignText(qjs::Value v) {
    const UI::ContentAlignRequest a = UI::readContentAlign(v);
    std::ostringstream out;
    out << "align";
    field(out, "fill", a.fill);
    field(out, "x", a.alignX);
    field(out, "y", a.alignY);
    return out.str();
}

// These options are plain values, so the full set is printed each time and the defaults 40, 8, 5
// and 100 show wherever a script leaves a key out.
std::string scrollText(qjs::Value v) {
    const PirnUiScrollOptions o = UI::parseScrollOptions(v);
    return "enabled " + std::to_string(o.enabled) + " axis " + o.axis + " " + num(o.wheelStep) + " " + num(o.friction) +
           " " + num(o.minVelocity) + " " + num(o.stopDelayMs);
}

std::string inputText(qjs::Value v) {
    const PirnUiInputOptions o = UI::parseInputOptions(v);
    char mask[8];
    // The mask tells a key that was given from one left at its default. An empty object prints
    // 0x80; mouseTolerance: 0 adds 0x02, a buttons list adds 0x01, and dragAxis together with
    // blockInput adds 0x60. The buffer holds seven characters and the terminator, and snprintf
    // cuts off what is longer.
    std::snprintf(mask, sizeof mask, "%#x", o.presentMask);
    return "buttons " + std::to_string(o.buttons) + " mouse " + num(o.mouseTolerance) + " long " + num(o.longPressMs) +
           " drag " + o.dragAxis + " block " + std::to_string(o.blockInput) + " mask " + mask;
}

// The staged list: per node, its parent, name and what it adopts, then `detail` of the root.
std::string stagedText(qjs::Value v) {
    std::vector<UI::StagedNode> staged;
    UI::scanSpecification(staged, v);
    std::ostringstream out;
    for (const UI::StagedNode& node : staged) {
        // The parent is a position in this same list, with -1 for the root. In "[-1 a][0 b][1 c][0
        // d]", c hangs from b at position 1, and d from a at position 0.
        out << "[" << node.parentIndex;
        if (node.settings.name) out << " " << *node.settings.name;
        // Adopted ids belong to elements that exist already, so they are listed on the parent and
        // get no bracket of their own.
        for (const std::int32_t id : node.childElementIds) out << " +" << id;
        out << "]";
    }
    return out.str();
}

// One node's settings that the element keys and the renderable keys fill.
std::string nodeText(qjs::Value v) {
    std::vector<UI::StagedNode> staged;
    UI::scanSpecification(staged, v);
    // The root is staged first, so position 0 is the node under test. Both references point into
    // the list, which has to outlive them.
    const Orvek::UiElementSettings& s = staged.at(0).settings;
    const UI::StagedNode& n = staged.at(0);
    std::ostringstream out;
    // The first flag that is set decides the word, with renderNone ahead of the shapes. That is
    // how an unknown type such as 'Box' prints "none".
    out << (s.renderNone ? "none" : s.hasBox ? "box" : s.hasText ? "text" : s.hasCircle ? "circle" : "other");
    field(out, "sizeX", s.sizeX);
    field(out, "sizeXAuto", s.sizeXAuto);
    field(out, "sizeY", s.sizeY);
    field(out, "threshold", s.clipMaskAlphaThreshold);
    field(out, "clipToBounds", s.clipToBounds);
    field(out, "inherit", s.inheritAnimation);
    field(out, "alignX", s.contentAlignX);
    field(out, "alignY", s.contentAlignY);
    field(out, "fill", s.contentFill);
    field(out, "margin", s.margin);
    field(out, "wrap", s.layoutWrap);
    field(out, "gap", s.layoutGap);
    field(out, "textSize", s.textSize);
    field(out, "justify", s.textJustify);
    field(out, "vAlign", s.textVAlign);
    field(out, "rotation", s.rotation);
    // The row sits second: {gridRow: 2} prints 0,2,1,1, where the other three numbers are the
    // values of keys not given.
    if (s.gridPlacement) {
        const auto& g = *s.gridPlacement;
        out << " grid " << g[0] << "," << g[1] << "," << g[2] << "," << g[3];
    }
    // Radius and colour are plain values, not optionals. Without this condition their defaults
    // would appear in the text of every node that isn't a box.
    if (s.hasBox) {
        const auto& r = s.boxCornerRadius;
        out << " radius " << num(r[0]) << "," << num(r[1]) << "," << num(r[2]) << "," << num(r[3]);
        out << " colour " << num(s.boxColour.x) << "," << num(s.boxColour.y) << "," << num(s.boxColour.z);
    }
    // The centre is printed beside the corners to show that it is worked out from them. The
    // corners 10,5 and 0,0 come back sorted as min 0,0 and max 10,5, with the centre at 5,2.5.
    if (s.absoluteAabb) {
        const PirnUiAabb& b = *s.absoluteAabb;
        out << " aabb " << num(b.min.x) << "," << num(b.min.y) << " " << num(b.max.x) << "," << num(b.max.y) << " c "
            << num(b.centre.x) << "," << num(b.centre.y);
    }
    // Prints the slot number of each handler that is set. onDrag shows as handler3, and a key
    // given as null or undefined leaves its slot empty.
    for (std::size_t k = 0; k < n.handlers.size(); ++k) {
        if (n.handlers[k]) out << " handler" << k;
    }
    // scroll: false still stores options, with enabled 0, so it prints " scroll 0", while a
    // missing key prints nothing.
    if (n.scrollOptions) out << " scroll " << n.scrollOptions->enabled;
    return out.str();
}

class UiSpecification : public ::testing::Test {
protected:
    // Each name here is a function the case scripts can call, and its text is compared with the
    // expected one; an exception shows up as "threw: " with its type and message. GoogleTest
    // builds the fixture anew for each test, so each starts with its own harness.
    ReaderTest::Harness harness{{{"layout", layoutText},
                                 {"align", alignText},
                                 {"scroll", scrollText},
                                 {"input", inputText},
                                 {"staged", stagedText},
                                 {"node", nodeText},
                                 {"axis", [](qjs::Value v) {
                                      const UI::SizeAxis a = UI::readSizeAxis(v);
                                      return num(a.size) + (a.automatic ? " auto" : "");
                                  }}}};
};

TEST_F(UiSpecification, LayoutKeysSetAndResetWhatTheyName) {
    // With gap as an object, x wins and y counts only when x is missing, so {x: 2, y: 4} gives 2.
    // A bare number for padding is not spread over the sides and reads as zeros. Words are
    // case-sensitive and belong to their key: 'space-between' is 3 for justifyContent but leaves
    // alignItems unset. An unknown type still sets 0.
    harness.expectAll({
        {"layout({type: 'row', gap: 8})", "layout type 1 gap 8"},
        {"layout({type: 'flex'})", "layout type 0"},
        // false and 0 are values: they set the flag, gap and limit back
        {"layout({wrap: false, gap: 0, wrapLimit: 0, gridFlowByRow: false})",
         "layout wrap 0 wrapLimit 0 gap 0 flowByRow 0"},
        {"layout({wrap: null, gap: undefined})", "layout"},
        {"layout({gap: {y: 4}})", "layout gap 4"},
        {"layout({gap: {x: 2, y: 4}})", "layout gap 2"},
        {"layout({padding: 8})", "layout padding 0,0,0,0"},
        {"layout({padding: {t: 4, l: 2}})", "layout padding 4,0,0,2"},
        // one set of centre words; words outside the list leave the setting alone
        {"layout({justifyContent: 'space-between', alignItems: 'middle'})", "layout justify 3 align 1"},
        {"layout({justifyContent: 'space-around', alignItems: 'space-between', gridAlignItems: 'Center'})", "layout"},
        {"layout({justifyContent: 'centre', gridColumns: 3, gridAlignItems: 'end'})",
         "layout justify 1 columns 3 gridAlign 2"},
        {"layout(5)", "layout"},
        // lengths that would spread NaN through the layout are refused
        {"layout({gap: NaN})", "threw: InternalError: gap must be a finite number"},
        {"layout({padding: {t: Infinity}})", "threw: InternalError: padding must be a finite number"},
        {"layout({rowGap: 'wide'})", "threw: InternalError: rowGap must be a finite number"},
    });
}

TEST_F(UiSpecification, ContentAlignmentTakesTheSameWordsEverywhere) {
    // Left or top is 0, the centre words 1, right or bottom 2. A single word applies to both axes,
    // but in the object form each axis takes only its own words, so y: 'left' sets nothing. A size
    // string is read from its leading number: '40px' gives 40, 'wide' gives 0, and '1e999'
    // overflows to infinity, which is refused as NaN is.
    harness.expectAll({
        {"align('fill')", "align fill 1"},
        {"align('none')", "align fill 0"},
        {"align('middle')", "align fill 0 x 1 y 1"},
        {"align('left')", "align fill 0 x 0 y 0"},
        {"align('bottom')", "align fill 0 x 2 y 2"},
        {"align({x: 'right'})", "align x 2"},
        {"align({x: 'centre', y: 'bottom'})", "align x 1 y 2"},
        {"align({x: 'justify', y: 'left'})", "align"},
        {"axis('auto')", "0 auto"},
        {"axis('40px')", "40"},
        {"axis(120)", "120"},
        {"axis('wide')", "0"},
        {"axis(NaN)", "threw: InternalError: size must be a finite number"},
        {"axis('1e999')", "threw: InternalError: size must be a finite number"},
    });
}

TEST_F(UiSpecification, ScrollAndInputOptionsAreCheckedWhereTheyAreRead) {
    // The axis is checked before the thresholds, so a bad axis is the error reported when both are
    // wrong. 1e39 is finite as a double but beyond the range of a float. Buttons combine as bits,
    // primary 1, secondary 2, middle 4: repeats merge, so the list with two primaries gives 3, and
    // 64 entries are still accepted. A tolerance of 0 is allowed, a long press of 0 is not. For
    // input, a number reads as no options, while null fails at the first property read.
    harness.expectAll({
        {"scroll(true)", "enabled 1 axis y 40 8 5 100"},
        {"scroll(false)", "enabled 0 axis y 40 8 5 100"},
        {"scroll({axis: 'both', enabled: 2})", "enabled 2 axis a 40 8 5 100"},
        // both spellings of "every axis" are accepted by both readers
        {"scroll({axis: 'any', enabled: 'no'})", "enabled 0 axis a 40 8 5 100"},
        {"scroll({axis: 'X'})", "threw: InternalError: scroll.axis must be x, y or both"},
        {"scroll({axis: null})", "threw: InternalError: scroll.axis must be x, y or both"},
        {"scroll({axis: 'q', wheelStep: 0})", "threw: InternalError: scroll.axis must be x, y or both"},
        {"scroll({wheelStep: 0})", "threw: InternalError: scroll thresholds must be finite and positive"},
        {"scroll({wheelStep: 1e39})", "threw: InternalError: scroll thresholds must be finite and positive"},
        {"scroll({minVelocity: NaN})", "threw: InternalError: scroll thresholds must be finite and positive"},
        {"scroll(null)", "threw: InternalError: scroll must be a boolean or options object"},
        {"scroll(3)", "threw: InternalError: scroll must be a boolean or options object"},
        {"input({})", "buttons 1 mouse 6 long 500 drag a block 0 mask 0x80"},
        {"input(7)", "buttons 1 mouse 6 long 500 drag a block 0 mask 0x80"},
        {"input({mouseTolerance: 0})", "buttons 1 mouse 0 long 500 drag a block 0 mask 0x82"},
        {"input({buttons: ['secondary', 'primary', 'primary']})", "buttons 3 mouse 6 long 500 drag a block 0 mask 0x81"},
        {"input({dragAxis: 'both', blockInput: null})", "buttons 1 mouse 6 long 500 drag a block 0 mask 0xe0"},
        {"input({longPressMs: 0})", "threw: InternalError: invalid input thresholds"},
        {"input({buttons: []})", "threw: InternalError: invalid input thresholds"},
        {"input({buttons: 'primary'})", "threw: InternalError: input.buttons must be an array"},
        {"input({buttons: ['Primary']})", "threw: InternalError: unknown input button: Primary"},
        {"input({buttons: [2]})", "threw: InternalError: unknown input button: 2"},
        // a huge claimed length stops at the first entry that is not a button word
        {"input({buttons: {length: 2147483647}})", "threw: InternalError: input.buttons must be an array"},
        {"var big = ['primary']; big.length = 100000000; input({buttons: big})",
         "threw: InternalError: input.buttons holds more than 64 entries"},
        // a list that claims a huge length and answers every index with a good word ends too
        {"input({buttons: new Proxy(['primary'], {get: (t, k) => k === 'length' ? 2147483647 : 'primary'})})",
         "threw: InternalError: input.buttons holds more than 64 entries"},
        {"input({buttons: new Array(64).fill('middle')})", "buttons 4 mouse 6 long 500 drag a block 0 mask 0x81"},
        {"input({dragAxis: 'z'})", "threw: InternalError: dragAxis must be any, x or y"},
        {"input(null)", "threw: TypeError: cannot read property 'buttons' of null"},
    });
}

TEST_F(UiSpecification, ASpecificationIsStagedParentsFirst) {
    // The walk finishes one child's whole branch before the next child, so c comes before d. In
    // the mixed list 5 and 2.9 are adopted, the latter cut to 2; the word, null and the nested
    // array are passed over, and only the object o is staged. A numeric id becomes the name "7".
    harness.expectAll({
        {"staged({})", "[-1]"},
        {"staged({id: 'a', child: [{id: 'b', child: [{id: 'c'}]}, {id: 'd'}]})", "[-1 a][0 b][1 c][0 d]"},
        // a single object is not a list; numbers adopt existing elements, other entries are skipped
        {"staged({child: {id: 'x'}})", "[-1]"},
        {"staged({child: [5, 'x', null, [{id: 'n'}], {id: 'o'}, 2.9]})", "[-1 +5 +2][0 o]"},
        {"staged({id: 7})", "[-1 7]"},
        {"staged(null)", "threw: InternalError: createElement: specification must be an object"},
    });
}

TEST_F(UiSpecification, DeepCyclicAndOversizedSpecificationsAreRefused) {
    // A specification that contains itself has no end, and the depth limit is what stops it. The
    // accepted chain is the root plus 255 nested children, exactly 256 levels, counted by the
    // opening brackets. The last case keeps depth and list lengths within bounds and fails on the
    // total alone: 70 children with 250 each, plus the root, make 17571 elements against 16384.
    harness.expectAll({
        {"var a = {}; a.child = [a]; staged(a)",
         "threw: InternalError: createElement: specification nested deeper than 256 levels"},
        {"var top = {}, at = top; for (let i = 0; i < 300; ++i) { at.child = [{}]; at = at.child[0]; } staged(top)",
         "threw: InternalError: createElement: specification nested deeper than 256 levels"},
        {"var ok = {}, cur = ok; for (let i = 1; i < 256; ++i) { cur.child = [{}]; cur = cur.child[0]; } "
         "staged(ok).split('[').length - 1",
         "256"},
        // claimed lengths are bounded before anything is walked or reserved
        {"var sparse = []; sparse.length = 2147483647; staged({child: sparse})",
         "threw: InternalError: createElement: a list holds more than 65536 entries: child"},
        {"var pts = []; pts.length = 100000; staged({renderable: {type: 'polyline', points: pts}})",
         "threw: InternalError: createElement: a list holds more than 65536 entries: points"},
        {"var many = []; for (let i = 0; i < 70; ++i) many.push({child: new Array(250).fill(0).map(() => ({}))}); "
         "staged({child: many})",
         "threw: InternalError: createElement: specification holds more than 16384 elements"},
    });
}

TEST_F(UiSpecification, ElementKeysFollowTheirPresenceRules) {
    // False is not treated alike: clipToBounds: false is stored as 0, while inheritAnimation:
    // false leaves its setting absent. The alpha threshold is clamped to 0 to 1, and a text size
    // of 18.9 is cut to 18. A corner radius needs corner keys or a full list, so t is ignored and
    // three numbers give zeros. An exception from a script's getter comes through with its own
    // type and message.
    harness.expectAll({
        {"node({})", "none"},
        {"node({onPress: 5})", "threw: InternalError: onPress must be a function"},
        {"node({onPress: null, onHover: undefined, onDrag() {}})", "none handler3"},
        {"node({inheritAnimation: false, clipToBounds: false})", "none clipToBounds 0"},
        {"node({clipMaskAlphaThreshold: 2})", "none threshold 1"},
        {"node({clipMaskAlphaThreshold: -0.5})", "none threshold 0"},
        {"node({item: {size: {x: 'auto', y: '40'}}})", "none sizeX 0 sizeXAuto 1 sizeY 40"},
        {"node({item: {gridRow: 2}})", "none grid 0,2,1,1"},
        {"node({item: {margin: 8}})", "none margin 0,0,0,0"},
        {"node({item: {aabb: {min: {x: 10, y: 5}, max: {x: 0, y: 0}}}})", "none aabb 0,0 10,5 c 5,2.5"},
        {"node({item: {aabb: {x: 0, y: 0}}})",
         "threw: InternalError: AABB: Expected {min,max}, {centre,size}, or {center,size}"},
        {"node({contentAlign: 'middle'})", "none alignX 1 alignY 1"},
        {"node({contentAlign: 'fill'})", "none fill 1"},
        {"node({layout: {wrap: false, gap: 0}})", "none wrap 0 gap 0"},
        {"node({scroll: false})", "none scroll 0"},
        {"node({scroll: null})", "threw: InternalError: scroll must be a boolean or options object"},
        {"node({renderable: {type: 'box', cornerRadius: {t: 1, bl: 2}, colour: '#ff0000'}})",
         "box radius 0,0,0,2 colour 1,0,0"},
        {"node({renderable: {type: 'box', cornerRadius: [1, 2, 3]}})", "box radius 0,0,0,0 colour 1,1,1"},
        {"node({renderable: {type: 'Box', rotation: 30}})", "none rotation 30"},
        {"node({renderable: 'box'})", "none"},
        {"node({renderable: {type: 'text', size: 18.9, justify: 'right', vAlign: 'end', cornerRadius: 3}})",
         "text textSize 18 justify 2 vAlign 2"},
        {"node({renderable: {type: 'text', justify: 'middle', vAlign: 'top'}})", "text justify 1 vAlign 0"},
        {"node({get id() { throw new Error('getter'); }})", "threw: Error: getter"},
    });
}

// Settings applied to a new element of an interface, without a window.
TEST(UiElementSettingsApply, AppliesPresentSettingsAndLeavesNothingBehindOnFailure) {
    // There is no window behind this interface, which is what makes the texture case below fail.
    Orvek::UserInterface ui(Point(200, 100));
    Orvek::UiElementSettings settings;
    settings.name = "panel";
    settings.hasBox = true;
    settings.layoutType = 1;
    settings.layoutGap = 0.0f;
    settings.sizeX = 50.0f;
    // Both the auto flag and a size are given for y on purpose: setting a size clears the flag, so
    // the result depends on which is applied last.
    settings.sizeYAuto = true;
    settings.sizeY = 0.0f;
    settings.contentAlignY = 7;  // outside the list: 0
    const Orvek::UiApplyResult made = Orvek::applyElementSettings(ui, settings, {});
    // Success is an empty error text. This has to stop the test, because the id is of no use after
    // a failure, and the null check below guards the reads of e in the same way.
    ASSERT_TRUE(made.error.empty()) << made.error;
    const Orvek::UserInterface::Element* e = ui.findElement(made.elementId);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ui.findByName("panel"), made.elementId);
    EXPECT_EQ(e->layoutType, 1);
    EXPECT_EQ(e->layoutSize.x, 50.0f);
    EXPECT_FALSE(e->autoWidth);
    EXPECT_TRUE(e->autoHeight) << "the auto flags come after the size, which clears them";
    EXPECT_EQ(e->contentAlignY, 0);
    ASSERT_TRUE(e->renderable);
    EXPECT_EQ(e->renderable->getType(), Orvek::Renderable::Type::Box);

    // Each failure removes the element it made, its name included.
    struct Failure {
        // One failing case: a label for the messages, a change that spoils otherwise valid
        // settings, and the error expected from it.
        const char* what;
        std::function<void(Orvek::UiElementSettings&)> set;
        const char* error;
    };
    const std::vector<Failure> failures = {
        {"a texture without a window to load it", [](auto& s) { s.hasBox = true, s.boxTexture = "/rom/x.png"; },
         Orvek::UiApplyError::Resource},
        {"a text size of 0", [](auto& s) { s.hasText = true, s.textSize = 0; }, Orvek::UiApplyError::TextSize},
        {"a text size of 2^31-1", [](auto& s) { s.hasText = true, s.textSize = 2147483647; },
         Orvek::UiApplyError::TextSize},
        {"an empty name", [](auto& s) { s.name = ""; }, Orvek::UiApplyError::ElementId},
    };
    for (const Failure& failure : failures) {
        // Fresh settings for each case keep the flags of one from reaching the next. The name is
        // set before the change runs, so that the last case can replace it with an empty one.
        Orvek::UiElementSettings s;
        s.name = "failed";
        failure.set(s);
        // Counted anew in each round, with "panel" still in the interface. An equal count
        // afterwards means that the failed element is gone and that nothing else was removed with
        // it.
        const std::size_t before = ui.elements.size();
        const Orvek::UiApplyResult result = Orvek::applyElementSettings(ui, s, {});
        EXPECT_EQ(result.error, failure.error) << failure.what;
        // Here -1 means no element, the same value findByName gives for an unknown name.
        EXPECT_EQ(result.elementId, -1) << failure.what;
        EXPECT_EQ(ui.elements.size(), before) << failure.what << ": the element is gone";
        EXPECT_EQ(ui.findByName("failed"), -1) << failure.what << ": its name is gone";
    }
}

}  // namespace
