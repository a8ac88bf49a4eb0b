// Layouts of small trees against frames computed by hand.
#include <gtest/gtest.h>

#include <limits>

#include "tests/ui/UiTestSupport.hpp"
#include "ui/UiLayout.hpp"

namespace {

using namespace UiTest;
using Orvek::UiEdges;
using Element = UserInterface::Element;

// One element tree on its own interface. Of the layout types used here, 0 places children
// absolutely, 1 is a row, 2 a column and 3 a grid. The tests write element fields directly and
// then call layout(), which has to pick the changes up without a dirty flag being set by hand.
struct Tree {
    // A root container of the given layout type filling a canvas of `width` x `height`.
    Tree(float width, float height, int layoutType) : ui(makeUi(width, height)) {
        root = ui->createElement();
        ui->attach(root);
        at(root).layoutType = layoutType;
    }
    Element& at(int id) { return *ui->findElement(id); }
    // Siblings are laid out in the order of these calls. A size component of 0 means unset, and
    // parent 0 means the root, which cannot clash with a real id because ids start at 1.
    int add(Point size, UiEdges margin = {}, int parent = 0) {
        const int id = ui->createElement();
        at(id).layoutSize = size;
        at(id).margin = margin;
        at(parent == 0 ? root : parent).attach(static_cast<std::uint64_t>(id));
        return id;
    }
    // The expected edges are in canvas coordinates, not relative to the parent. The tolerance
    // absorbs float rounding, for example in grid cells of 310 / 3.
    void expect(int id, float x0, float y0, float x1, float y1, const std::string& what) {
        const AABB& f = at(id).frame;
        EXPECT_NEAR(f.min.x, x0, 1e-3) << what << ": min x of element " << id;
        EXPECT_NEAR(f.min.y, y0, 1e-3) << what << ": min y of element " << id;
        EXPECT_NEAR(f.max.x, x1, 1e-3) << what << ": max x of element " << id;
        EXPECT_NEAR(f.max.y, y1, 1e-3) << what << ": max y of element " << id;
    }
    void layout() { ui->performLayout(); }

    std::shared_ptr<UserInterface> ui;
    int root;
};

// UiEdges runs top, right, bottom, left, which matters wherever a test passes four different
// values.
UiEdges edges(float all) { return UiEdges{all, all, all, all}; }

TEST(Layout, RowWrapsOnLengthAndOnItemLimit) {
    Tree t(300, 200, 1);
    t.at(t.root).gap = 10;
    const int a = t.add({100, 50});
    const int b = t.add({100, 50});
    const int c = t.add({100, 50});
    t.layout();
    t.expect(c, 220, 0, 320, 50, "without wrap the third child overflows by 20");

    // 100 + 10 + 100 + 10 + 100 = 320 exceeds 300, so c moves down. The gap applies between items
    // and between lines, not before the first item of a line.
    t.at(t.root).wrap = true;
    t.layout();
    t.expect(a, 0, 0, 100, 50, "first line");
    t.expect(b, 110, 0, 210, 50, "first line");
    t.expect(c, 0, 60, 100, 110, "second line: cross size 50 plus the gap");

    // Three items need 300 of the 800 available, so only the item limit can break this line.
    Tree wide(800, 200, 1);
    wide.at(wide.root).wrapLimit = 2;
    int ids[3];
    for (int& id : ids) id = wide.add({100, 50});
    wide.layout();
    wide.expect(ids[2], 200, 0, 300, 50, "the item limit is ignored without wrap");
    wide.at(wide.root).wrap = true;
    wide.layout();
    wide.expect(ids[2], 0, 50, 100, 100, "two items per line although more would fit");
}

TEST(Layout, RowJustificationPaddingAndMargins) {
    // Inner area (20, 10)-(320, 110): padding top 10, right 30, bottom 90, left 20.
    const struct {
        int justify;
        // Expected left edges. The inner width is 350 - 20 - 30 = 300 and the items take 240,
        // which leaves 60 to distribute after the left padding of 20.
        float x[3];
    } table[] = {
        {0, {20, 100, 180}},   // start
        {1, {50, 130, 210}},   // centre: 60 free, 30 before
        {2, {80, 160, 240}},   // end
        {3, {20, 130, 240}},   // space between: 30 between neighbours
        {7, {20, 100, 180}},   // unknown values act as start
    };
    for (const auto& row : table) {
        Tree t(350, 200, 1);
        t.at(t.root).padding = UiEdges{10, 30, 90, 20};
        t.at(t.root).justify = row.justify;
        int ids[3];
        for (int& id : ids) id = t.add({80, 30});
        t.layout();
        for (int i = 0; i < 3; ++i) {
            t.expect(ids[i], row.x[i], 10, row.x[i] + 80, 40, "justify " + std::to_string(row.justify));
        }
    }

    // One item has no neighbour, so sharing the free 270 among count - 1 gaps would divide by
    // zero.
    Tree single(350, 200, 1);
    single.at(single.root).justify = 3;
    const int only = single.add({80, 30});
    single.layout();
    single.expect(only, 0, 0, 80, 30, "space between with one item stays at the start");

    Tree margins(400, 100, 1);
    const int m = margins.add({50, 0}, edges(5));
    margins.layout();
    margins.expect(m, 5, 5, 55, 95, "an unset height fills the line less both margins");
}

TEST(Layout, CrossAlignmentAndAlignSelf) {
    // A single line spans the container's cross length (300), whatever its tallest item.
    Tree t(600, 300, 1);
    // This item is here only to be the tallest. If it set the line's cross size to 100, the
    // centred item would land at 10 + (100 - 50) / 2 = 35 instead of 135.
    t.add({50, 100});
    const int start = t.add({50, 40}, UiEdges{10, 0, 0, 0});
    const int centre = t.add({50, 40}, UiEdges{10, 0, 0, 0});
    const int end = t.add({50, 40}, UiEdges{10, 0, 0, 0});
    t.at(centre).alignSelf = 1;
    t.at(end).alignSelf = 2;
    t.layout();
    t.expect(start, 50, 10, 100, 50, "start: top margin only");
    t.expect(centre, 100, 135, 150, 175, "centre: 10 + (300 - 50) / 2");
    t.expect(end, 150, 260, 200, 300, "end: at the container's end");

    t.at(t.root).align = 2;
    t.layout();
    t.expect(start, 50, 260, 100, 300, "alignSelf 0 takes the container's alignment");

    // Wrapped lines keep their own cross sizes: 100 for the first, 60 for the second.
    Tree w(120, 300, 1);
    // Two 50-wide items fit into 120 and a third would reach 150, so each line holds two. `first`
    // then sits at (100 - 40) / 2 = 30 and `second` at 100 + 60 - 20 = 140.
    w.at(w.root).wrap = true;
    w.add({50, 100});
    const int first = w.add({50, 40});
    w.add({50, 60});
    const int second = w.add({50, 20});
    w.at(first).alignSelf = 1;
    w.at(second).alignSelf = 2;
    w.layout();
    w.expect(first, 50, 30, 100, 70, "centred in the first line");
    w.expect(second, 50, 140, 100, 160, "at the end of the second line, which starts at 100");
}

TEST(Layout, GrowSharesTheFreeLengthAndNeverOverflows) {
    // Growth uses up the whole free length, so nothing is left for justify to distribute and each
    // value must give the same frames.
    for (int justify : {0, 1, 2, 3}) {
        Tree t(400, 100, 1);
        t.at(t.root).gap = 10;
        t.at(t.root).justify = justify;
        const int fixed = t.add({100, 20});
        const int one = t.add({50, 20});
        const int three = t.add({50, 20});
        t.at(one).grow = 1;
        t.at(three).grow = 3;
        t.layout();
        // 400 - (100 + 10 + 50 + 10 + 50) = 180 free: 45 and 135.
        const std::string what = "grow with justify " + std::to_string(justify);
        t.expect(fixed, 0, 0, 100, 20, what);
        t.expect(one, 110, 0, 205, 20, what);
        t.expect(three, 215, 0, 400, 20, what + " ends at the available length");
    }

    Tree negative(400, 100, 1);
    const int shrinking = negative.add({100, 20});
    const int growing = negative.add({100, 20});
    // Added in as it stands, -5 would make the sum of the shares -4 and give `growing` 200 * 1 /
    // -4 = -50, so it would shrink.
    negative.at(shrinking).grow = -5;
    negative.at(growing).grow = 1;
    negative.layout();
    negative.expect(shrinking, 0, 0, 100, 20, "a negative grow counts as 0");
    negative.expect(growing, 100, 0, 400, 20, "the positive share takes all the free length");
}

TEST(Layout, ColumnWrapsIntoColumnsAndSizesClamp) {
    Tree t(400, 100, 2);
    t.at(t.root).wrap = true;
    t.at(t.root).gap = 10;
    t.at(t.root).padding = UiEdges{5, 0, 0, 5};
    const int a = t.add({60, 40}, UiEdges{2, 0, 0, 0});
    // The right margin of 4 counts towards the column, which becomes 84 wide and puts c at 5 + 84
    // + 10 + 1 = 100.
    const int b = t.add({80, 40}, UiEdges{0, 4, 0, 0});
    const int c = t.add({30, 40}, UiEdges{3, 0, 0, 1});
    t.layout();
    // Inner (5, 5) 395 x 95: a takes 42, b starts at 52 and ends at 92, c (43) wraps.
    t.expect(a, 5, 7, 65, 47, "first column");
    t.expect(b, 5, 57, 85, 97, "first column");
    t.expect(c, 5 + 84 + 10 + 1, 8, 5 + 84 + 10 + 1 + 30, 48, "second column beside the widest outer width");

    Tree sizes(400, 400, 2);
    const int clamped = sizes.add({120, 10});
    sizes.at(clamped).minSize = Point(80, 30);
    // The minimum is applied before the maximum: a width of 120 already meets 80 and then drops to
    // 50. A maximum of 0 sets no limit, so the height raised from 10 to 30 stays.
    sizes.at(clamped).maxSize = Point(50, 0);
    const int unsized = sizes.add({0, 20}, edges(10));
    sizes.layout();
    sizes.expect(clamped, 0, 0, 50, 30, "the maximum wins over the minimum; the minimum raises");
    sizes.expect(unsized, 10, 40, 390, 60, "a column child without width fills less margins");
    EXPECT_EQ(Orvek::UiLayout::getChildSize(sizes.at(clamped)), Point(50, 30));
}

TEST(Layout, AbsolutePlacements) {
    Tree t(800, 600, 0);
    const int container = t.add({}, UiEdges{});
    t.at(container).hasAbsoluteBox = true;
    t.at(container).absoluteBox = AABB(90, 80, 500, 400);
    t.at(container).padding = UiEdges{20, 0, 0, 10};  // inner starts at (100, 100)
    const int boxed = t.add({}, {}, container);
    t.at(boxed).hasAbsoluteBox = true;
    t.at(boxed).absoluteBox = AABB(Point(60, 40), Point(10, 10));
    // Position and margins add to the inner origin: x is 100 + 5 + 4 = 109 and y is 100 + 6 + 1 =
    // 107. The automatic height is the inner 300 less the margins 1 and 3; the offset of 6 is not
    // deducted.
    const int placed = t.add({30, 0}, UiEdges{1, 2, 3, 4}, container);
    t.at(placed).hasAbsolutePosition = true;
    t.at(placed).absolutePosition = Point(5, 6);
    t.at(placed).autoHeight = true;
    t.at(placed).maxSize = Point(0, 200);
    const int filling = t.add({}, edges(10), container);
    t.layout();
    t.expect(container, 90, 80, 500, 400, "absolute box in the root");
    t.expect(boxed, 110, 110, 160, 140, "a box given corner first is normalised");
    t.expect(placed, 109, 107, 139, 307, "auto height 296 lowered to the maximum 200");
    t.expect(filling, 110, 110, 490, 390, "fill parent less margins");
}

TEST(Layout, GridCountsPlacementAndSpans) {
    Tree t(330, 320, 3);
    t.at(t.root).gap = 10;
    std::vector<int> ids;
    for (int i = 0; i < 7; ++i) ids.push_back(t.add({100, 0}));
    t.layout();
    // (330 + 10) / (100 + 10) gives 3 columns of 103.33; 7 children give 3 rows of 100.
    const float cell = 310.0f / 3.0f;
    // Cells fill row by row: child 6 lands in column 0 of row 2, at y 220, and ends at 320, the
    // canvas height.
    for (int i = 0; i < 7; ++i) {
        const float x = static_cast<float>(i % 3) * (cell + 10);
        const float y = static_cast<float>(i / 3) * 110.0f;
        t.expect(ids[i], x, y, x + cell, y + 100, "cell of child " + std::to_string(i));
    }

    Tree placed(300, 200, 3);
    placed.at(placed.root).gridColumns = 3;
    placed.at(placed.root).gridRows = 2;
    const int explicitColumn = placed.add({});
    // A placement holds column, row, column span and row span. Positions count from 1 and 0 leaves
    // the choice to the cursor, so column 2 starts at x 100.
    placed.at(explicitColumn).gridPlacement = {2, 0, 1, 1};
    const int next = placed.add({});
    const int spanning = placed.add({}, edges(5));
    // The cursor stands at the second column, so this takes columns 2 and 3 although
    // `explicitColumn` is already in column 2. Automatic placement does not look for occupied
    // cells, and the two overlap.
    placed.at(spanning).gridPlacement = {0, 0, 2, 1};
    const int wrapped = placed.add({});
    const int beyond = placed.add({});
    // Column 5 and row 4 give an origin of (4 * 100, 3 * 100), outside the 300 x 200 canvas and
    // not clamped back.
    placed.at(beyond).gridPlacement = {5, 4, 1, 1};
    placed.layout();
    placed.expect(explicitColumn, 100, 0, 200, 100, "column 2, automatic row");
    placed.expect(next, 0, 0, 100, 100, "the cursor did not move");
    placed.expect(spanning, 105, 5, 295, 95, "two columns less margins");
    placed.expect(wrapped, 0, 100, 100, 200, "the cursor wrapped to the next row");
    placed.expect(beyond, 400, 300, 500, 400, "explicit cells outside the grid are kept");
}

TEST(Layout, AlignedGridItemsStayInsideTheirArea) {
    const struct {
        // gridAlignItems acts along x and gridJustifyItems along y. Centred in a 100 x 100 cell,
        // the 50 x 30 item starts at (100 - 50) / 2 = 25 and (100 - 30) / 2 = 35.
        int alignItems;
        int justifyItems;
        float x0, y0;
    } table[] = {
        {0, 0, 0, 0},     // start: the frame takes the whole area
        {1, 1, 25, 35},   // centre
        {2, 2, 50, 70},   // end
        {2, 3, 50, 0},    // justify 3 acts as start
    };
    for (const auto& row : table) {
        Tree t(200, 200, 3);
        t.at(t.root).gridColumns = 2;
        t.at(t.root).gridRows = 2;
        t.at(t.root).gridAlignItems = row.alignItems;
        t.at(t.root).gridJustifyItems = row.justifyItems;
        const int small = t.add({50, 30});
        t.layout();
        // Start on an axis stretches the frame over the area, so the far edge is expected at 100
        // and not at the item's own size.
        const bool start = row.alignItems == 0;
        const bool top = row.justifyItems == 0 || row.justifyItems == 3;
        t.expect(small, row.x0, row.y0, start ? 100 : row.x0 + 50, top ? 100 : row.y0 + 30,
                 "align " + std::to_string(row.alignItems) + " justify " + std::to_string(row.justifyItems));
        const AABB& f = t.at(small).frame;
        EXPECT_LE(f.max.x, 100.0f);
        EXPECT_LE(f.max.y, 100.0f);
    }
}

TEST(Layout, HugeGridCountsNeitherOverflowNorLoop) {
    Tree t(100, 100, 3);
    t.at(t.root).gridColumns = std::numeric_limits<std::int32_t>::max();
    const int a = t.add({});
    t.at(a).gridPlacement = {0, 0, std::numeric_limits<std::int32_t>::max(), 1};
    const int b = t.add({});
    const int c = t.add({});
    t.layout();
    EXPECT_EQ(t.at(a).frame.max, Point(100, 100)) << "one row of 2^31 - 1 columns, all spanned";
    EXPECT_EQ(t.at(b).frame.min, Point(0, 100)) << "the span filled row 0; b starts row 1";
    // Columns are only about 5e-8 wide here, so the exact place says little; a negative x would
    // reveal an overflowed column index.
    EXPECT_GE(t.at(c).frame.min.x, 0.0f);

    Tree automatic(1e30f, 100, 3);
    for (int i = 0; i < 3; ++i) automatic.add({});
    automatic.at(automatic.root).gap = 0.5f;
    automatic.layout();  // (1e30 + 0.5) columns: clamped instead of an undefined conversion
    // The root is element 1, so element 2 is the first child.
    EXPECT_EQ(automatic.at(2).frame.min.x, 0.0f);

    Tree oneColumn(100, 100, 3);
    oneColumn.at(oneColumn.root).gridColumns = 1;
    const int wide = oneColumn.add({});
    oneColumn.at(wide).gridPlacement = {0, 0, std::numeric_limits<std::int32_t>::max(), 1};
    const int after = oneColumn.add({});
    oneColumn.layout();
    // Rows only 1 unit high would already put this past 2e9, so the bound does not depend on the
    // exact row height. Stepping the cursor one row at a time would take 2^31 - 1 iterations.
    EXPECT_GT(oneColumn.at(after).frame.min.y, 1e9f) << "the cursor advanced 2^31 - 1 rows at once";
}

TEST(Layout, ScrollRangeClampsAndMovesChildren) {
    Tree t(300, 200, 2);
    t.at(t.root).scrollEnabled = true;
    const int a = t.add({100, 300});
    const int b = t.add({100, 190}, UiEdges{0, 0, 10, 0});
    // Both parts are out of range: x has no range while only y scrolls, and y is limited to 300 +
    // 190 + 10 - 200 = 300.
    t.at(t.root).scrollOffset = Point(40, 350);
    t.layout();
    EXPECT_EQ(t.at(t.root).scrollMax, Point(0, 300)) << "children end at 500 with the margin; axis y only";
    EXPECT_EQ(t.at(t.root).scrollOffset, Point(0, 300));
    t.expect(a, 0, -300, 100, 0, "moved up by the offset");
    t.expect(b, 0, 0, 100, 190, "moved up by the offset");

    // The value 'a' opens the x axis as well: a child 450 wide in a container of 300 leaves 150.
    t.at(t.root).scrollAxis = 'a';
    t.at(a).layoutSize = Point(450, 300);
    t.at(t.root).scrollOffset = Point(-5, 20);
    t.layout();
    EXPECT_EQ(t.at(t.root).scrollMax, Point(150, 300));
    EXPECT_EQ(t.at(t.root).scrollOffset, Point(0, 20)) << "a negative offset becomes 0";

    t.at(t.root).scrollEnabled = false;
    t.layout();
    EXPECT_EQ(t.at(t.root).scrollMax, Point()) << "no range without scrolling";
}

TEST(Layout, DisabledChildrenKeepTheirFramesAndTakeNoSpace) {
    Tree t(300, 100, 1);
    const int a = t.add({50, 20});
    const int b = t.add({50, 20});
    const int grandchild = t.add({10, 10}, {}, a);
    t.layout();
    t.at(a).enabled = false;
    // A marker that no layout of this tree would produce, so finding it unchanged proves the
    // subtree was skipped.
    t.at(grandchild).frame = AABB(1, 1, 2, 2);
    t.layout();
    t.expect(a, 0, 0, 50, 20, "a disabled child keeps its frame");
    t.expect(b, 0, 0, 50, 20, "and leaves its place to the next");
    t.expect(grandchild, 1, 1, 2, 2, "its subtree is not laid out");
    EXPECT_FALSE(t.at(b).layoutDirty);
    // The skipped subtree must not leave the interface waiting for another layout.
    EXPECT_FALSE(t.ui->hasDirtyLayout());
}

}  // namespace
