/*
 * Keeps a forest of interface elements: it creates and destroys them, moves them between parents
 * and the root list, gives them unique names, finds the element under a point and starts layout.
 * Tree changes funnel into attachChild and detachChild, which cancel input on the moved element
 * first and then look their elements up again by id. Changes mark elements dirty, which raises one
 * pending flag on the interface; performLayout clears it after laying out from the roots. Input
 * goes through the input member, which asks back through a callback for its default targets.
 */
#include "ui/UserInterface.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <unordered_set>
#include <utility>

#include "core/Debug.hpp"
#include "core/Logger.hpp"
#include "renderables/Renderable.hpp"
#include "ui/UiLayout.hpp"

namespace Orvek {

namespace {

// Element ids are positive 32-bit integers, while the lists hold 64-bit values. An entry at or
// above 2^31 has no matching id, so it must be rejected before the narrowing cast; an id of -1,
// for example, widens to 2^64 - 1 and fails this test.
constexpr std::uint64_t IdLimit = std::uint64_t{1} << 31;

// Removes duplicates of the id too and keeps the order of the rest, so a sorted list stays sorted.
void eraseAll(std::vector<std::uint64_t>& list, std::uint64_t id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

}  // namespace

// Building the dirty flag with a pointer to the owner's layoutPending raises that flag at once, so
// merely creating an element makes a layout pass due. Without an owner the pointer is null and
// only the element's own flag is set.
UserInterface::Element::Element(UserInterface* ownerInterface, std::uint64_t elementId)
    : renderable(std::make_shared<Renderable>(Renderable::Type::None)),
      layoutDirty(ownerInterface != nullptr ? &ownerInterface->layoutPending : nullptr),
      id(elementId),
      owner(ownerInterface) {}

// The canvas starts equal to the output size. The callback captures this, which stays valid
// because the interface cannot be copied and owns the input member that holds the callback.
UserInterface::UserInterface(const Point& size) : outputSize(size), canvasSize(size) {
    input.targetSource = [this] { return defaultTargets(); };
    input.defaultOptions = InputOptions{};
}

UserInterface::~UserInterface() = default;

std::int32_t UserInterface::createElement() {
    if (nextId == std::numeric_limits<std::int32_t>::max()) return -1;  // ids are never reused
    // Incrementing first makes 1 the first id, which leaves 0 free to mean "no element" in
    // attachChild and defaultTargets.
    const std::int32_t id = ++nextId;
    elements.try_emplace(id, this, static_cast<std::uint64_t>(id));
    return id;
}

bool UserInterface::isValidId(std::uint64_t id) const {
    if (id >= IdLimit) return false;
    return findElement(static_cast<std::int32_t>(id)) != nullptr;
}

UserInterface::Element* UserInterface::findElement(const std::int32_t& id) {
    return const_cast<Element*>(std::as_const(*this).findElement(id));
}

const UserInterface::Element* UserInterface::findElement(const std::int32_t& id) const {
    const Element* e = elements.get(id);
    if (e == nullptr || e->owner != this || e->id != static_cast<std::uint64_t>(id)) return nullptr;
    return e;
}

std::int32_t UserInterface::findParentOf(std::int32_t id) const {
    const Element* e = findElement(id);
    return e != nullptr ? e->parent : -1;
}

std::int32_t UserInterface::findByName(const std::string& name) const {
    const auto it = names.find(name);
    return it != names.end() ? it->second : -1;
}

// Keeps names and nameOfId exact inverses: one name per element and one element per name. An empty
// name is ignored and does not clear the present one.
void UserInterface::assignName(std::int32_t id, const std::string& name) {
    if (name.empty()) return;
    if (const auto old = nameOfId.find(id); old != nameOfId.end()) {
        names.erase(old->second);
        nameOfId.erase(old);
    }
    // A name already held by another element moves to this one. The former holder must lose its
    // reverse entry, or destroying it later would erase the name from under its new owner.
    if (const auto held = names.find(name); held != names.end()) nameOfId.erase(held->second);
    names[name] = id;
    nameOfId[id] = name;
    if (const auto it = elements.find(id); it != elements.end()) it->second.name = name;
}

// Sorts by (layoutOrder, id), so elements 7 and 2 with order 0 and element 3 with order 5 come out
// as 2, 7, 3. With purge, ids that no longer resolve are dropped; without it they are kept with
// the highest key and so go to the end.
void UserInterface::sortList(std::vector<std::uint64_t>& list, bool purge) const {
    // Keys are gathered once: the comparisons then touch no hash map.
    std::vector<std::pair<std::int32_t, std::uint64_t>> keyed;
    keyed.reserve(list.size());
    for (std::uint64_t id : list) {
        if (id < IdLimit) {
            if (const Element* e = findElement(static_cast<std::int32_t>(id))) {
                keyed.emplace_back(e->layoutOrder, id);
                continue;
            }
        }
        if (!purge) keyed.emplace_back(std::numeric_limits<std::int32_t>::max(), id);
    }
    if (!std::is_sorted(keyed.begin(), keyed.end())) std::stable_sort(keyed.begin(), keyed.end());
    list.clear();
    for (const auto& [order, id] : keyed) list.push_back(id);
}

void UserInterface::Element::resortChildren() {
    if (owner != nullptr) owner->sortList(children);
}

bool UserInterface::Element::containsChild(std::uint64_t childId) const {
    return std::find(children.begin(), children.end(), childId) != children.end();
}

// Returns early when the id is not a root, which spares the sort for the common case of destroying
// a nested element.
void UserInterface::removeFromRoots(std::uint64_t id) {
    const auto it = std::find(roots.begin(), roots.end(), id);
    if (it == roots.end()) return;
    eraseAll(roots, id);
    sortList(roots);
}

// Makes an element a root, first taking it away from its parent if it has one. Calling it on an
// existing root adds no second entry but still re-sorts and marks it dirty.
bool UserInterface::attach(const std::int32_t& id) {
    Element* e = findElement(id);
    if (e == nullptr) return false;
    if (e->parent != -1) {
        detachChild(e->parent, id);
        // detachChild may have run input handlers that destroyed the element, so the old pointer
        // is not used again.
        e = findElement(id);
        if (e == nullptr) return false;
    }
    if (std::find(roots.begin(), roots.end(), static_cast<std::uint64_t>(id)) == roots.end()) roots.push_back(id);
    sortList(roots);
    e->layoutDirty = true;
    return true;
}

// Tells whether soughtId lies in the subtree of fromId, with fromId itself included. The visited
// set makes the walk end even if the lists contain a loop or the same id twice.
bool UserInterface::reaches(std::int32_t fromId, std::int32_t soughtId) const {
    std::vector<std::uint64_t> stack{static_cast<std::uint64_t>(fromId)};
    std::unordered_set<std::uint64_t> visited;
    while (!stack.empty()) {
        const std::uint64_t id = stack.back();
        stack.pop_back();
        if (!visited.insert(id).second) continue;
        if (id == static_cast<std::uint64_t>(soughtId)) return true;
        if (id >= IdLimit) continue;
        if (const Element* e = findElement(static_cast<std::int32_t>(id))) {
            stack.insert(stack.end(), e->children.begin(), e->children.end());
        }
    }
    return false;
}

bool UserInterface::Element::attach(std::uint64_t childId) {
    if (owner == nullptr || childId >= IdLimit) return false;
    return owner->attachChild(static_cast<std::int32_t>(id), static_cast<std::int32_t>(childId));
}

bool UserInterface::attachChild(std::int32_t parentId, std::int32_t childId) {
    if (!isValidId(static_cast<std::uint64_t>(childId)) || childId == parentId) return false;
    // If the new parent sits below the child, attaching would close a loop: with 1 holding 2,
    // attaching 1 under 2 is refused because 1 reaches 2.
    if (reaches(childId, parentId)) return false;
    cancelInput(TreeReason::OwnerReparented, childId, nullptr);

    // Handlers run by the cancellation may have changed the tree: look everything up again.
    Element* child = findElement(childId);
    if (child == nullptr || findElement(parentId) == nullptr) return false;
    // An element is either a root or a child. Erasing keeps the order, so the roots need no sort
    // here.
    eraseAll(roots, static_cast<std::uint64_t>(childId));
    if (child->parent != -1 && child->parent != parentId) {
        detachChild(child->parent, childId);
        child = findElement(childId);
        if (child == nullptr || findElement(parentId) == nullptr) return false;
    }
    // Asked a second time because handlers run by the cancellations above may have moved the
    // parent under the child since the first check.
    if (reaches(childId, parentId)) return false;

    // The flag is cleared along with the warning, so an element is reported once, at its first
    // successful attachment to a parent.
    if (child->fillsUnstated) {
        child->fillsUnstated = false;
        Logger::warn(UiLayoutNoneWarning);
    }
    Element* parent = findElement(parentId);
    const std::uint64_t childKey = static_cast<std::uint64_t>(childId);
    // With a last child of (0, 4), a new child of (0, 9) can simply be appended, while (-1, 9)
    // forces a sort. A last id that no longer resolves also forces one, which purges it.
    if (!parent->containsChild(childKey)) {
        // Appending behind a child that sorts before it keeps the list sorted.
        const std::uint64_t lastId = parent->children.empty() ? 0 : parent->children.back();
        const Element* last = lastId != 0 && lastId < IdLimit ? findElement(static_cast<std::int32_t>(lastId)) : nullptr;
        const bool inOrder = parent->children.empty() ||
                             (last != nullptr && std::pair(last->layoutOrder, lastId) <= std::pair(child->layoutOrder, childKey));
        parent->children.push_back(childKey);
        if (!inOrder) parent->resortChildren();
    } else {
        // Attaching again to the same parent adds nothing, but the sort picks up a layoutOrder
        // changed in the meantime.
        parent->resortChildren();
    }
    parent->layoutDirty = true;
    child->layoutDirty = true;
    child->parent = parentId;
    return true;
}

// An element without an owner has no interface to cancel input on or to look ids up in, so it only
// edits its own list.
bool UserInterface::Element::detach(std::uint64_t childId) {
    if (owner == nullptr) {
        const bool had = containsChild(childId);
        eraseAll(children, childId);
        return had;
    }
    if (childId >= IdLimit) return false;
    return owner->detachChild(static_cast<std::int32_t>(id), static_cast<std::int32_t>(childId));
}

bool UserInterface::detachChild(std::int32_t parentId, std::int32_t childId) {
    Element* parent = findElement(parentId);
    if (parent == nullptr) return false;
    const std::uint64_t childKey = static_cast<std::uint64_t>(childId);
    if (parent->containsChild(childKey)) {
        cancelInput(TreeReason::OwnerDetached, childId, nullptr);
        parent = findElement(parentId);
        if (parent == nullptr) return false;
    }
    // Checked again since a handler may already have detached the child during the cancellation;
    // the call then reports false.
    if (!parent->containsChild(childKey)) return false;
    eraseAll(parent->children, childKey);
    // The child's link is cleared only while it still names this parent, so a child that already
    // belongs elsewhere keeps its new link.
    if (Element* child = findElement(childId); child != nullptr && child->parent == parentId) child->parent = -1;
    parent->layoutDirty = true;
    return true;
}

// Destroys an element and its subtree. Each element is cancelled and unlinked on the way down and
// erased only after its children, so a child's parent is normally still found when the child is
// detached.
void UserInterface::destroyElement(const std::int32_t& rootId) {
    // Depth first, as a recursion would go, but on an explicit stack.
    struct Frame {
        std::int32_t id;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    std::unordered_set<std::int32_t> dying;

    const auto begin = [&](std::int32_t id) {
        cancelInput(TreeReason::OwnerDestroyed, id, nullptr);
        auto it = elements.find(id);
        if (it == elements.end()) return;
        // Copied before detachChild, whose handlers may change the map and invalidate the
        // iterator, and because detaching each child shrinks the parent's own list.
        std::vector<std::uint64_t> children = it->second.children;
        const std::int32_t parentId = it->second.parent;
        if (parentId != -1) {
            detachChild(parentId, id);
            // A parent that is being destroyed itself is not worth re-sorting.
            if (!dying.count(parentId)) {
                if (Element* parent = findElement(parentId)) parent->resortChildren();
            }
        }
        removeFromRoots(static_cast<std::uint64_t>(id));
        dying.insert(id);
        stack.push_back(Frame{id, std::move(children)});
    };

    begin(rootId);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.children.size()) {
            // The position advances and the child id is copied before begin pushes a frame, since
            // the push may reallocate the stack and leave top dangling.
            const std::uint64_t child = top.children[top.next++];
            if (child < IdLimit) begin(static_cast<std::int32_t>(child));
            continue;
        }
        const std::int32_t id = top.id;
        stack.pop_back();
        if (const auto held = nameOfId.find(id); held != nameOfId.end()) {
            names.erase(held->second);
            nameOfId.erase(held);
        }
        elements.erase(id);
    }
}

// Changing layoutOrder does not move an element by itself; this restores the order in whichever
// list holds it, the parent's children or the roots.
void UserInterface::resortContainingParents(std::int32_t id) {
    const auto it = elements.find(id);
    if (it == elements.end()) return;
    if (it->second.parent != -1) {
        if (Element* parent = findElement(it->second.parent)) parent->resortChildren();
    }
    if (std::find(roots.begin(), roots.end(), static_cast<std::uint64_t>(id)) != roots.end()) sortList(roots);
}

std::int32_t UserInterface::findAt(const Point& point) const {
    // The last root hit wins. Without tracing the roots are tried from the last one and
    // the first hit ends the search; with it every root is visited, as the trace shows.
    const bool trace = Debug::is_channel_enabled(Debug::MouseEvents);
    std::int32_t result = -1;
    const glm::mat4 identity(1.0f);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::uint64_t rootId = roots[trace ? i : roots.size() - 1 - i];
        if (rootId >= IdLimit) continue;
        const Element* root = findElement(static_cast<std::int32_t>(rootId));
        if (root == nullptr || !root->enabled) continue;
        const std::int32_t hit = root->findAt(identity, point);
        if (hit == -1) continue;
        result = hit;
        if (!trace) break;
    }
    return result;
}

// The matrix is not used: the point is compared directly with frames in canvas coordinates. An
// element whose frame misses the point is not entered, so a child reaching outside its parent's
// frame cannot be hit there.
std::int32_t UserInterface::Element::findAt(const glm::mat4&, const Point& point) const {
    if (owner == nullptr) return -1;
    // A subtree's result is its last hit target in pre-order: a later child beats an
    // earlier one, any descendant beats the element itself. Without tracing, children are
    // searched from the last one and the first hit ends the element's search; with it,
    // every child is visited in order, as the trace lines show.
    const bool trace = Debug::is_channel_enabled(Debug::MouseEvents);
    struct Frame {
        const Element* element;
        std::size_t next;
        std::int32_t result;
    };
    // Hit testing runs no handlers and never nests, so one stack per thread serves.
    thread_local std::vector<Frame> stack;
    stack.clear();
    const auto enter = [&](const Element* e) {
        if (e == nullptr || !e->enabled) return;
        // Minimum edges count as inside and maximum edges as outside, so for frames 0 to 100 and
        // 100 to 200 a point at x = 100 hits only the second.
        if (!(e->frame.min.x <= point.x && point.x < e->frame.max.x && e->frame.min.y <= point.y &&
              point.y < e->frame.max.y)) {
            return;
        }
        if (trace) {
            Debug::stream(Debug::MouseEvents)
                << "[mouse] UI findAt: globalPoint=(" << point.x << "," << point.y << ") localPoint=(" << point.x
                << "," << point.y << ") in element id=" << e->id << " name='" << e->name
                << "' hitTarget=" << (e->hitTarget ? "true" : "false") << '\n';
        }
        stack.push_back(Frame{e, 0, e->hitTarget ? static_cast<std::int32_t>(e->id) : -1});
    };
    enter(this);
    if (stack.empty()) return -1;
    for (;;) {
        Frame& top = stack.back();
        const std::vector<std::uint64_t>& children = top.element->children;
        if (top.next < children.size()) {
            // Without tracing, children {4, 9} give index 2 - 1 - 0 = 1 first, so 9 is tried
            // before 4.
            const std::size_t index = trace ? top.next : children.size() - 1 - top.next;
            ++top.next;
            const std::uint64_t child = children[index];
            if (child < IdLimit) enter(owner->findElement(static_cast<std::int32_t>(child)));
            continue;
        }
        const std::int32_t result = top.result;
        stack.pop_back();
        if (stack.empty()) return result;
        if (result >= 0) {
            Frame& parent = stack.back();
            // A descendant's hit replaces the parent's own id, which was only the fallback set on
            // entry.
            parent.result = result;
            if (trace) Debug::stream(Debug::MouseEvents) << "[mouse] UI findAt: child element matched id=" << result << '\n';
            else parent.next = parent.element->children.size();  // the first hit from the end wins
        }
    }
}

void UserInterface::Element::layout() {
    if (owner == nullptr) {
        layoutDirty = false;
        return;
    }
    UiLayout::layout(*owner, *this);
}

// Gives each root the whole canvas as its frame, then lays out its subtree. The flags are cleared
// after all roots are done, so marks set during the pass are dropped and do not trigger another
// one.
void UserInterface::performLayout() {
    const Point canvas = canvasSize;
    for (std::uint64_t rootId : roots) {
        if (rootId >= IdLimit) continue;
        Element* root = findElement(static_cast<std::int32_t>(rootId));
        if (root == nullptr) continue;
        root->frame = AABB(0.0f, 0.0f, canvas.x, canvas.y);
        root->layout();
    }
    for (auto& [id, e] : elements) e.layoutDirty = false;
    layoutPending = false;
}

// Returns null when no shared_ptr owns the interface; the callers then run without the extra hold,
// and the interface must be kept alive by other means.
std::shared_ptr<UserInterface> UserInterface::keepAlive() { return weak_from_this().lock(); }

void UserInterface::cancelInput(const std::string& reason, std::int32_t elementId, const void* owner) {
    const auto hold = keepAlive();
    input.cancel(*this, reason, elementId, owner);
}

bool UserInterface::dispatchInput(const InputSample& sample) {
    const auto hold = keepAlive();
    return input.dispatch(*this, sample);
}

void UserInterface::advanceInput(double now) {
    const auto hold = keepAlive();
    input.advance(*this, now);
}

// An override replaces the window handlers entirely. Otherwise there is one target per registered
// owner, in the map's key order, with element id 0 because it belongs to no element. An entry with
// a null handler pointer still yields a target, with default handlers.
std::vector<InputTarget> UserInterface::defaultTargets() const {
    if (inputTargetOverride) return inputTargetOverride();
    std::vector<InputTarget> targets;
    targets.reserve(windowHandlers.size());
    for (const auto& [owner, handlers] : windowHandlers) {
        InputTarget target;
        target.elementId = 0;
        target.options = input.defaultOptions;
        if (handlers) target.handlers = *handlers;
        target.owner = owner;
        targets.push_back(std::move(target));
    }
    return targets;
}

}  // namespace Orvek
