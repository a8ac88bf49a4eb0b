/*
 * Exercises the element tree through its public calls and, where needed, by writing its records
 * directly. Elements are created detached, gain a place through attach on the interface or on
 * another element, and are looked up by id, name or point. Changes to the tree also raise input
 * cancellations, which HeldCancels collects as "reason@id" lines so that their order can be
 * compared. Ids count up from 1 in a fresh interface, which is why many expectations use literal
 * ids. Frames are only valid after performLayout, so the hit tests call it first.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tests/ui/UiTestSupport.hpp"

namespace {

using namespace UiTest;

TEST(ElementTree, IdsAreNeverReusedAndStaleIdsAreAbsent) {
    auto ui = makeUi();
    auto other = makeUi();
    const int first = ui->createElement();
    EXPECT_EQ(first, 1);
    ui->destroyElement(first);
    EXPECT_EQ(ui->createElement(), 2) << "a destroyed id is not handed out again";

    const int foreign = other->createElement();
    // Covers negative, zero, destroyed and never created ids; each must give null and not a
    // neighbouring record.
    for (int id : {-1, 0, first, 99}) EXPECT_EQ(ui->findElement(id), nullptr) << "id " << id;
    // The same key in another interface's map is a record of that interface, not this one.
    ui->elements.try_emplace(50, other.get(), 50);
    EXPECT_EQ(ui->findElement(50), nullptr) << "a record whose owner differs is absent";
    ui->elements.try_emplace(51, ui.get(), 7);
    EXPECT_EQ(ui->findElement(51), nullptr) << "a record whose id differs from its key is absent";
    EXPECT_NE(other->findElement(foreign), nullptr);

    // Ids run out instead of wrapping round to negative or reused values.
    other->nextId = std::numeric_limits<std::int32_t>::max() - 1;
    // nextId holds the last id handed out, so max - 1 leaves exactly one. The call after that
    // fails with -1 and leaves the counter alone, so further calls cannot overflow it.
    EXPECT_EQ(other->createElement(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(other->createElement(), -1) << "no id is left";
    EXPECT_EQ(other->nextId, std::numeric_limits<std::int32_t>::max());
}

TEST(ElementTree, AttachRefusesCyclesAndSelf) {
    auto ui = makeUi();
    const int a = ui->createElement();
    const int b = ui->createElement();
    const int c = ui->createElement();
    ASSERT_TRUE(ui->attach(a));
    ASSERT_TRUE(ui->findElement(a)->attach(b));
    ASSERT_TRUE(ui->findElement(b)->attach(c));
    // The chain is a > b > c, so putting a below c would close a loop that no walk up or down
    // could leave.
    EXPECT_FALSE(ui->findElement(c)->attach(a)) << "a parent cannot go below its own descendant";
    EXPECT_FALSE(ui->findElement(b)->attach(b));
    // The low 32 bits of 2^40 are all zero, so the id must be range-checked before it is narrowed,
    // or it would pass for id 0.
    EXPECT_FALSE(ui->findElement(b)->attach(std::uint64_t{1} << 40)) << "ids beyond 2^31 are never valid";
    EXPECT_EQ(ui->findParentOf(a), -1);
    EXPECT_EQ(ui->findElement(c)->children.size(), 0u);
    // The refused calls left the tree as it was: a is still the only root.
    EXPECT_EQ(ui->roots, (std::vector<std::uint64_t>{1}));
}

TEST(ElementTree, ReparentingAndRootingRaiseTheirCancellations) {
    auto ui = makeUi();
    const int a = ui->createElement();
    const int b = ui->createElement();
    const int child = ui->createElement();
    ui->attach(a);
    ui->attach(b);
    ui->findElement(a)->attach(child);
    // Lays out first, so that the dirty marks checked below come from the reparenting. The old
    // parent, the new parent and the child must all be marked.
    ui->performLayout();

    HeldCancels held(*ui);
    ASSERT_TRUE(ui->findElement(b)->attach(child));
    EXPECT_EQ(held.take(), (Lines{"owner-reparented@3", "owner-detached@3"}));
    EXPECT_TRUE(ui->findElement(a)->children.empty());
    EXPECT_EQ(ui->findParentOf(child), b);
    for (int id : {a, b, child}) EXPECT_TRUE(ui->findElement(id)->layoutDirty) << "element " << id;

    ASSERT_TRUE(ui->attach(child));
    // Repeated on purpose: the child is already a root, so the second call succeeds without a
    // second cancellation or list entry.
    ASSERT_TRUE(ui->attach(child));
    EXPECT_EQ(held.take(), (Lines{"owner-detached@3"})) << "making a root only detaches";
    EXPECT_EQ(ui->roots, (std::vector<std::uint64_t>{1, 2, 3})) << "a root is listed once";
}

TEST(ElementTree, SiblingsSortByLayoutOrderThenId) {
    auto ui = makeUi();
    for (int i = 0; i < 9; ++i) ui->createElement();
    const int parent = 1;
    ui->findElement(5)->layoutOrder = 2;
    for (int id : {5, 9, 3}) ui->findElement(parent)->attach(id);
    // Elements 3 and 9 share the default order and sort by id; 5 has order 2 and goes last,
    // whatever the order of attaching.
    EXPECT_EQ(ui->findElement(parent)->children, (std::vector<std::uint64_t>{3, 9, 5}));

    ui->findElement(3)->layoutOrder = 5;
    // Writing layoutOrder does not move anything by itself; the parent's list is sorted again on
    // this call. With orders 0, 2 and 5 the result is 9, 5, 3.
    ui->resortContainingParents(3);
    EXPECT_EQ(ui->findElement(parent)->children, (std::vector<std::uint64_t>{9, 5, 3}));
    for (int id : {5, 9, 3}) ui->attach(id);
    EXPECT_EQ(ui->roots, (std::vector<std::uint64_t>{9, 5, 3})) << "roots sort the same way";
}

TEST(ElementTree, DestroyingASubtreeCancelsInOrderAndForgetsNames) {
    auto ui = makeUi();
    const int root = ui->createElement();
    const int left = ui->createElement();
    const int right = ui->createElement();
    const int leaf = ui->createElement();
    ui->attach(root);
    ui->findElement(root)->attach(left);
    ui->findElement(root)->attach(right);
    ui->findElement(left)->attach(leaf);
    ui->assignName(root, "root");
    ui->assignName(leaf, "leaf");

    {
        HeldCancels held(*ui);
        ui->destroyElement(root);
        // Parents come before children and the left branch is finished before the right: 1, 2, 4,
        // 3. Element 1 is a root without a parent, so it alone has no detach line.
        EXPECT_EQ(held.take(), (Lines{"owner-destroyed@1", "owner-destroyed@2", "owner-detached@2", "owner-destroyed@4",
                                      "owner-detached@4", "owner-destroyed@3", "owner-detached@3"}));
    }
    EXPECT_TRUE(ui->elements.empty());
    EXPECT_TRUE(ui->roots.empty());
    EXPECT_TRUE(ui->names.empty());
    EXPECT_EQ(ui->findByName("leaf"), -1);

    HeldCancels held(*ui);
    ui->destroyElement(77);
    EXPECT_EQ(held.take(), (Lines{"owner-destroyed@77"})) << "an absent element still raises its cancellation";
}

TEST(ElementTree, NamesMoveBetweenElements) {
    auto ui = makeUi();
    for (int i = 0; i < 8; ++i) ui->createElement();
    // An empty name is not registered, so unnamed elements never compete for one map entry.
    ui->assignName(7, "");
    EXPECT_TRUE(ui->names.empty());
    ui->assignName(8, "ok");
    ui->assignName(7, "ok");
    EXPECT_EQ(ui->findByName("ok"), 7);
    EXPECT_EQ(ui->findElement(8)->name, "ok") << "the previous holder keeps its text";
    ui->assignName(7, "other");
    EXPECT_EQ(ui->findByName("ok"), -1);
    EXPECT_EQ(ui->findByName("other"), 7);
    // Element 8 still carries the text "ok", which no longer maps to it, so destruction must not
    // disturb entries held by others.
    ui->destroyElement(8);
    EXPECT_EQ(ui->findByName("other"), 7) << "destroying the old holder leaves the new holder's name";
}

TEST(ElementTree, HitTestingIsHalfOpenAndPrefersTheLastDeepestTarget) {
    auto ui = makeUi();
    const int root = canvasRoot(*ui);
    const int under = box(*ui, root, AABB(10, 10, 110, 110));
    const int over = box(*ui, root, AABB(50, 50, 150, 150));
    const int inner = box(*ui, under, AABB(0, 0, 20, 20));  // (10,10)-(30,30) on the canvas
    ui->performLayout();

    const struct {
        Point point;
        int expected;
    } cases[] = {
        {{10, 10}, inner}, {{30, 30}, under},  {{29.9f, 29.9f}, inner}, {{60, 60}, over},
        {{149, 20}, -1},   {{150, 150}, -1},   {{-1, 5}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ui->findAt(c.point), c.expected) << c.point.x << "," << c.point.y;

    ui->findElement(over)->enabled = false;
    EXPECT_EQ(ui->findAt({60, 60}), under) << "a disabled element passes nothing";
    ui->findElement(under)->hitTarget = false;
    EXPECT_EQ(ui->findAt({15, 15}), inner) << "a non-target passes hits to its children";
    EXPECT_EQ(ui->findAt({80, 80}), -1);
}

TEST(ElementTree, AVeryDeepChainIsLaidOutHitAndDestroyedWithoutRecursion) {
    auto ui = makeUi();
    const int depth = 30'000;
    int parent = ui->createElement();
    ui->attach(parent);
    for (int i = 1; i < depth; ++i) {
        const int id = ui->createElement();
        ui->findElement(parent)->attach(id);
        parent = id;
    }
    // Only the deepest element is a target, so a hit has to descend through all 30,000 levels,
    // whereas the input path below lists every level, target or not.
    ui->findElement(parent)->hitTarget = true;
    ui->performLayout();
    EXPECT_EQ(ui->findElement(parent)->frame.max.x, 800.0f);
    EXPECT_EQ(ui->findAt({5, 5}), parent);
    EXPECT_EQ(ui->input.path(*ui, {5, 5}).size(), static_cast<std::size_t>(depth));
    ui->destroyElement(1);
    EXPECT_TRUE(ui->elements.empty());
}

}  // namespace
