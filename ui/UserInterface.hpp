#pragma once
// `Orvek::UserInterface`: the retained interface of one window or one board's interface
// layer. Elements live by value in `elements` (a hash map with an index by id), addressed
// by int ids that are never reused; each lookup checks the record's own id and owner, so a stale id is simply
// absent. The forest is `roots` plus each element's ordered `children`, both kept sorted
// by (layoutOrder, id). Canvas size and scaling live here too (UserInterfaceScaling.cpp),
// layout in `UiLayout`, input in the `UiInput` member, drawing in UserInterfaceDrawing.cpp
// and UiComposite.cpp.
//
// Tree operations raise input cancellations, which may run handlers at once (outside a
// dispatch), and handlers may change the tree. So the operations never keep an element
// reference across a cancellation: they look elements up again by id afterwards. Walks
// over the tree (layout, hit testing, destruction, cycle checks) use explicit stacks, so
// a very deep tree cannot exhaust the thread's stack.
//
// Threads: process thread only; no locks. `cancelInput`, `dispatchInput` and
// `advanceInput` hold a strong reference to the interface while handlers run.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "core/Point.hpp"
#include "renderer/Model.hpp"
#include "ui/ElementMap.hpp"
#include "ui/InputRecords.hpp"
#include "ui/UiInput.hpp"

namespace Orvek {

class Renderable;
class VulkanRenderer;

// Reasons the tree operations give when they cancel input.
namespace TreeReason {
inline constexpr const char* OwnerReparented = "owner-reparented";
inline constexpr const char* OwnerDetached = "owner-detached";
inline constexpr const char* OwnerDestroyed = "owner-destroyed";
inline constexpr const char* RegistryCleared = "registry-cleared";
}  // namespace TreeReason

// Top, right, bottom, left.
struct UiEdges {
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float left = 0.0f;
};

// `layoutDirty`: a bool that also tells its interface that a layout pass is due, so
// "is anything dirty" is one flag test instead of a walk over every element.
class UiDirtyFlag {
public:
    explicit UiDirtyFlag(bool* pending) : pending(pending) { note(); }
    UiDirtyFlag& operator=(bool dirty) {
        value = dirty;
        if (dirty) note();
        return *this;
    }
    operator bool() const { return value; }

private:
    void note() {
        if (pending != nullptr) *pending = true;
    }
    bool value = true;
    bool* pending;
};

// Given when an element made with no layout and no size is attached under a parent.
inline constexpr const char* UiLayoutNoneWarning =
    "UI createElement: layout is 'none' and no item.size (or item.width/height) set; defaulting to fill-parent. "
    "Use size:{x:'auto',y:'auto'} to make this explicit.";

class UserInterface : public std::enable_shared_from_this<UserInterface> {
public:
    enum class UiScaleMode : std::int32_t { Fixed = 0, Expand = 1, MatchWidth = 2, MatchHeight = 3 };

    struct Element {
        Element(UserInterface* owner, std::uint64_t id);

        bool clipToBounds = false;
        bool clipToMask = false;
        float clipMaskAlphaThreshold = 0.01f;
        std::int32_t contentAlignX = 0;
        std::int32_t contentAlignY = 0;
        bool relativeOriginSet = false;
        Point relativeOrigin;
        std::int32_t contentPositioning = 1;
        std::int32_t opacityMode = 0;
        bool contentFill = false;
        bool fillBoundsValid = false;
        AABB fillBounds;
        bool scrollEnabled = false;
        char scrollAxis = 'y';
        float wheelStep = 40.0f;
        float friction = 8.0f;
        float minVelocity = 5.0f;
        double stopDelayMs = 100.0;
        Point scrollOffset;
        Point scrollMax;
        InputHandlers handlers;
        std::optional<InputOptions> inputOptions;
        bool enabled = true;
        bool hitTarget = false;
        bool inheritAnimation = true;
        std::shared_ptr<Renderable> renderable;
        AABB frame;
        std::int32_t layoutType = 0;
        UiEdges padding;
        float gap = 0.0f;
        bool wrap = false;
        std::int32_t wrapLimit = 0;
        std::int32_t justify = 0;
        std::int32_t align = 0;
        std::int32_t gridColumns = 0;
        std::int32_t gridRows = 0;
        float gridColumnGap = 0.0f;
        float gridRowGap = 0.0f;
        bool gridFlowByRow = true;
        std::int32_t gridAlignItems = 0;
        std::int32_t gridJustifyItems = 0;
        Point layoutSize;
        bool autoWidth = false;
        bool autoHeight = false;
        Point minSize;
        Point maxSize;
        UiEdges margin;
        std::int32_t layoutOrder = 0;
        float grow = 0.0f;
        float shrink = 1.0f;
        std::int32_t alignSelf = 0;
        std::array<std::int32_t, 4> gridPlacement{0, 0, 1, 1};  // column, row, column span, row span
        bool hasAbsolutePosition = false;
        Point absolutePosition;
        bool hasAbsoluteBox = false;
        AABB absoluteBox;
        UiDirtyFlag layoutDirty;
        std::uint64_t id;
        UserInterface* owner;
        std::vector<std::uint64_t> children;
        std::string name;
        std::string compositeTargetName;
        vkr::Model compositeQuad;
        Point compositeQuadSize;
        std::int32_t parent = -1;
        // Made with no layout and no size: it fills whatever holds it. A root always fills
        // its canvas, so this is only worth a word once the element becomes a child.
        bool fillsUnstated = false;

        bool attach(std::uint64_t childId);
        bool detach(std::uint64_t childId);
        bool containsChild(std::uint64_t childId) const;
        void resortChildren();
        // The deepest, last hit target of this subtree under a canvas point, or -1.
        std::int32_t findAt(const glm::mat4& matrix, const Point& point) const;
        void layout();

        // Drawing. Each walks this element and its enabled descendants in child order.
        // `prepare` fits, animates and prepares the renderables and hands opacity down;
        // `getStateHash` summarises what the subtree shows; `draw` queues it on the renderer.
        void prepare(double now, float inheritedOpacity);
        std::uint64_t getStateHash() const;
        void draw(VulkanRenderer& renderer, const glm::mat4& parent, float inheritedOpacity, bool allowComposite);
        // Draws the children into this element's own texture and queues that texture with
        // `inheritedOpacity`; false (nothing queued) when it cannot, and the children are then
        // drawn with their opacity propagated.
        bool drawComposite(VulkanRenderer& renderer, const glm::mat4& childMatrix, float inheritedOpacity);

        // How often a prepare pass found the renderable's mesh newly waiting for upload (it
        // was not at the pass before): its picture changed since it was last drawn, whether
        // or not its content version rose. Counting only the onset keeps the hash of a
        // mesh that stays waiting (the interface is not drawn meanwhile) steady.
        std::uint64_t meshChangesSeen = 0;
        bool meshWaiting = false;
    };

    explicit UserInterface(const Point& outputSize);
    ~UserInterface();
    UserInterface(const UserInterface&) = delete;
    UserInterface& operator=(const UserInterface&) = delete;

    std::int32_t createElement();
    Element* findElement(const std::int32_t& id);
    const Element* findElement(const std::int32_t& id) const;
    std::int32_t findParentOf(std::int32_t id) const;
    std::int32_t findByName(const std::string& name) const;
    void assignName(std::int32_t id, const std::string& name);
    bool attach(const std::int32_t& id);
    void destroyElement(const std::int32_t& id);
    void resortContainingParents(std::int32_t id);
    std::int32_t findAt(const Point& point) const;
    void performLayout();
    // True when some element may need layout (set with any `layoutDirty`).
    bool hasDirtyLayout() const { return layoutPending; }
    void layoutIfDirty() {
        if (layoutPending) performLayout();
    }

    void cancelInput(const std::string& reason, std::int32_t elementId, const void* owner);
    bool dispatchInput(const InputSample& sample);
    // One timer pass of the dispatcher (the window layer runs it once per frame).
    void advanceInput(double now);

    void setOutputSize(const Point& size);
    void setUiScaling(const Point& reference, UiScaleMode mode);
    void recomputeCanvas();
    void setCanvasSize(const Point& size);

    // Once per frame: lays out when needed, prepares every enabled root and returns the
    // hash of everything the interface shows. Equal hashes mean an unchanged picture.
    std::uint64_t prepareAndComputeCombinedHash(const double& now);
    // Queues the interface's draws; relies on the prepare pass of the same frame.
    void drawPrepared(VulkanRenderer& renderer);

    std::map<const void*, std::shared_ptr<InputHandlers>> windowHandlers;
    std::map<const void*, std::weak_ptr<InputHandlers>> windowHandlerRefs;
    std::function<std::vector<InputTarget>()> inputTargetOverride;
    Point outputSize;
    Point canvasSize;
    Point referenceSize{1920.0f, 1080.0f};
    UiScaleMode scaleMode = UiScaleMode::Fixed;
    float uiScale = 1.0f;
    Point lastLayoutCanvas;
    std::vector<std::uint64_t> roots;
    std::int32_t nextId = 0;
    ElementMap<Element> elements;
    std::unordered_map<std::string, std::int32_t> names;
    UiInput input;
    double time = 0.0;
    // Composite targets are named this prefix and the element id, in the pool of the renderer
    // that draws the interface. Element ids repeat across interfaces, so each further
    // interface drawn by the same renderer (a board's layer beside the window's own) needs a
    // prefix of its own, or their composites would share one texture.
    std::string compositeTargetPrefix = "ui.composite.";

private:
    bool attachChild(std::int32_t parentId, std::int32_t childId);
    bool detachChild(std::int32_t parentId, std::int32_t childId);
    void sortList(std::vector<std::uint64_t>& list, bool purge = true) const;
    bool isValidId(std::uint64_t id) const;
    bool reaches(std::int32_t fromId, std::int32_t soughtId) const;
    void removeFromRoots(std::uint64_t id);
    std::vector<InputTarget> defaultTargets() const;
    std::shared_ptr<UserInterface> keepAlive();

    bool layoutPending = true;
    // Element id to the name it holds in `names`, so a destroyed element drops its name
    // without a scan over every name.
    std::unordered_map<std::int32_t, std::string> nameOfId;
};

}  // namespace Orvek
