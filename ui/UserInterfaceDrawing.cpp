// Drawing an interface: the prepare pass (layout when due, renderable fitting, animation
// and opacity), the state hash that lets the caller skip an unchanged interface, and the
// draw pass that queues each element's renderable with its clip rectangle and alpha mask.
//
// The walks use explicit stacks, like layout and hit testing, so a very deep tree cannot
// exhaust the thread's stack.
//
// Threads: process thread only, inside the render hook; the tree, its renderables and the
// renderer are not touched elsewhere meanwhile.
#include <algorithm>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/Debug.hpp"
#include "renderables/RenderableMask.hpp"
#include "renderables/Renderable.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "ui/UiStateHash.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

namespace {

using Element = UserInterface::Element;

constexpr std::uint64_t IdLimit = std::uint64_t{1} << 31;

const Element* childOf(const UserInterface& ui, std::uint64_t id) {
    if (id >= IdLimit) return nullptr;
    const Element* child = ui.findElement(static_cast<std::int32_t>(id));
    return child != nullptr && child->enabled ? child : nullptr;
}

Element* childOf(UserInterface& ui, std::uint64_t id) {
    return const_cast<Element*>(childOf(static_cast<const UserInterface&>(ui), id));
}

// What a renderable hands its children on top of the opacity it inherited.
float childOpacityFactor(const Renderable* r) {
    return r != nullptr && r->hasAnimationOpacity ? r->animationOpacity : 1.0f;
}

// Kinds whose draws are queued (and their meshes uploaded) whenever their element is drawn.
bool queuesDraws(const Renderable& r) {
    return r.enabled && r.getType() != Renderable::Type::None && r.getType() != Renderable::Type::PointLight;
}

void prepareOne(Element& e, double now, float inheritedOpacity) {
    Renderable& r = *e.renderable;
    r.opacity = inheritedOpacity;
    if (!e.contentFill && !r.followsElementFrame) {
        r.onElementFillDisabled();
    } else if (!e.fillBoundsValid || !(e.frame.min == e.fillBounds.min) || !(e.frame.max == e.fillBounds.max)) {
        r.onElementBoundsChanged(e.frame);
        e.fillBounds = e.frame;
        e.fillBoundsValid = true;
    }
    const Point& o = e.relativeOrigin;
    if (e.relativeOriginSet && o.x >= 0.0f && o.x <= 1.0f && o.y >= 0.0f && o.y <= 1.0f) {
        const AABB bounds = r.getLocalBoundsAABB();
        r.setOrigin(bounds.min.x + o.x * bounds.size.x, bounds.min.y + o.y * bounds.size.y);
    }
    r.animate(now);
    r.prepare();
    // Drawing uploads the mesh and clears its flags, so flags set again mean the picture
    // changed; this catches the changes that raise no content version (a mesh written in
    // place, for one).
    bool waiting = false;
    if (queuesDraws(r)) {
        const vkr::Model& model = r.getModel();
        waiting = model.cacheInvalid || model.indexCacheInvalid || model.cacheDestroy;
    }
    if (waiting && !e.meshWaiting) ++e.meshChangesSeen;
    e.meshWaiting = waiting;
}

void foldOwnState(const Element& e, UiStateHash& h) {
    h.fold64(e.id);
    h.hashedFlag(e.enabled);
    h.hashedFlag(e.hitTarget);
    h.hashedFlag(e.clipToBounds);
    h.hashedFlag(e.scrollEnabled);
    h.foldFloat(e.scrollOffset.x);
    h.foldFloat(e.scrollOffset.y);
    h.hashedFlag(e.clipToMask);
    h.foldFloat(e.clipMaskAlphaThreshold);
    h.plainFlag(e.contentFill);
    h.plainFlag(e.inheritAnimation);
    h.plainFlag(e.layoutDirty);
    h.foldInt(e.contentAlignX);
    h.foldInt(e.contentAlignY);
    h.foldInt(e.contentPositioning);
    h.foldInt(e.opacityMode);
    h.foldFloat(e.frame.min.x);
    h.foldFloat(e.frame.min.y);
    h.foldFloat(e.frame.max.x);
    h.foldFloat(e.frame.max.y);
    if (!e.renderable) return;
    const Renderable& r = *e.renderable;
    h.foldInt(static_cast<std::int32_t>(r.getType()));
    h.foldFloat(r.effectiveOpacity());
    h.foldMatrix(r.getTransform());
    h.foldMatrix(r.getAnimationTransform());
    h.fold64(r.getContentVersion());
    h.hashedFlag(r.hasShaderParams);
    if (r.hasShaderParams)
        for (const glm::vec4& v : r.shaderParams)
            for (int i = 0; i < 4; ++i) h.foldFloat(v[i]);
    // What a renderable's own content version may leave out: whether it draws at all, the
    // base version (texture and shader changes, which some kinds do not add to theirs),
    // which texture it draws with and that texture's pixels, and mesh changes seen.
    h.hashedFlag(r.enabled);
    h.fold64(r.baseVersion());
    const vk::Texture* texture = r.getTexture();
    h.fold64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(texture)));
    h.fold64(texture != nullptr ? texture->contentVersion : std::uint64_t{0});
    h.fold64(e.meshChangesSeen);
}

// Where the renderable's content bounds start inside the frame.
Point placementPoint(const Element& e, const AABB& content) {
    const AABB& f = e.frame;
    if (e.contentFill || (e.renderable && e.renderable->followsElementFrame)) return f.min;
    const auto offset = [](std::int32_t align, float frameSize, float contentSize) {
        if (align == 1) return (frameSize - contentSize) / 2.0f;
        if (align == 2) return frameSize - contentSize;
        return 0.0f;
    };
    Point p(f.min.x + offset(e.contentAlignX, f.size.x, content.size.x),
            f.min.y + offset(e.contentAlignY, f.size.y, content.size.y));
    if (e.contentPositioning == 1) {
        const auto clampAxis = [](float v, float lo, float hi, float size) {
            if (v < lo) return lo;
            return std::min(v, std::max(lo, hi - size));
        };
        p = Point(clampAxis(p.x, f.min.x, f.max.x, content.size.x), clampAxis(p.y, f.min.y, f.max.y, content.size.y));
    }
    return p;
}

struct DrawFrame {
    Element* element;
    glm::mat4 childMatrix;
    glm::mat4 maskMatrix;
    float childOpacity;
    std::size_t next;
    bool mask;
    bool scissor;
};

// Queues one element's own drawing; pushes its frame for the children unless the element
// drew them itself into a composite texture.
void enterDraw(Element& e, VulkanRenderer& renderer, const glm::mat4& m, float inheritedOpacity, bool allowComposite,
               std::vector<DrawFrame>& stack) {
    DrawFrame frame{&e, m, m, inheritedOpacity, 0, false, false};
    if (e.clipToBounds || e.scrollEnabled) {
        renderer.push_scissor(e.frame, m);
        frame.scissor = true;
    }
    if (e.renderable) {
        Renderable& r = *e.renderable;
        r.opacity = inheritedOpacity;
        const AABB content = r.getContentAlignmentBoundsAABB();
        const Point p = placementPoint(e, content);
        const glm::mat4 placement =
            glm::translate(glm::mat4(1.0f), glm::vec3(p.x - content.min.x, p.y - content.min.y, 0.0f));
        const glm::mat4 placed = m * placement;
        const bool drawable = r.getType() != Renderable::Type::None;
        if (drawable) {
            if (r.getType() == Renderable::Type::Sprite && Debug::is_channel_enabled(Debug::UiDraw)) {
                Debug::stream(Debug::UiDraw)
                    << "[ui-draw] name='" << e.name << "' boundsMin=(" << e.frame.min.x << "," << e.frame.min.y
                    << ") boundsMax=(" << e.frame.max.x << "," << e.frame.max.y << ") contentMin=(" << content.min.x
                    << "," << content.min.y << ") parentT=(" << m[3][0] << "," << m[3][1] << ") placementT=("
                    << placement[3][0] << "," << placement[3][1] << ")\n";
            }
            r.render(renderer, placed);
        }
        if (e.inheritAnimation)
            frame.childMatrix = placed * r.getAnimationTransform() * glm::inverse(placement);
        frame.maskMatrix = placed;
        frame.childOpacity = inheritedOpacity * childOpacityFactor(&r);
        const bool composite = allowComposite && e.opacityMode == 1;
        if (e.clipToMask && drawable) {
            if (composite)
                Debug::stream(Debug::Ui) << "[ui] opacityMode=composite fallback->propagate (clipToMask enabled) id="
                                         << e.id << '\n';
            frame.mask = beginAlphaMask(renderer, placed, r, e.clipMaskAlphaThreshold);
        } else if (composite && !e.children.empty() && e.owner != nullptr &&
                   e.drawComposite(renderer, frame.childMatrix, inheritedOpacity)) {
            if (frame.scissor) renderer.pop_scissor();
            return;
        }
    }
    stack.push_back(frame);
}

void leaveDraw(const DrawFrame& frame, VulkanRenderer& renderer) {
    const Element& e = *frame.element;
    if (frame.mask) endAlphaMask(renderer, frame.maskMatrix, *e.renderable, e.clipMaskAlphaThreshold);
    if (frame.scissor) renderer.pop_scissor();
}

}  // namespace

void UserInterface::Element::prepare(double now, float inheritedOpacity) {
    std::vector<std::pair<Element*, float>> stack{{this, inheritedOpacity}};
    while (!stack.empty()) {
        const auto [e, opacity] = stack.back();
        stack.pop_back();
        if (e->renderable) prepareOne(*e, now, opacity);
        if (e->owner == nullptr) continue;
        const float childOpacity = opacity * childOpacityFactor(e->renderable.get());
        // Reversed, so children are taken from the stack in their order.
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            if (Element* child = childOf(*e->owner, *it)) stack.emplace_back(child, childOpacity);
    }
}

std::uint64_t UserInterface::Element::getStateHash() const {
    struct Frame {
        const Element* element;
        UiStateHash hash;
        std::size_t next;
    };
    std::vector<Frame> stack;
    const auto enter = [&stack](const Element* e) {
        stack.push_back(Frame{e, UiStateHash{}, 0});
        foldOwnState(*e, stack.back().hash);
    };
    enter(this);
    for (;;) {
        Frame& top = stack.back();
        const Element& e = *top.element;
        if (e.owner != nullptr && top.next < e.children.size()) {
            if (const Element* child = childOf(*e.owner, e.children[top.next++])) enter(child);
            continue;
        }
        const std::uint64_t value = top.hash.value();
        stack.pop_back();
        if (stack.empty()) return value;
        stack.back().hash.fold64(value);
    }
}

void UserInterface::Element::draw(VulkanRenderer& renderer, const glm::mat4& parent, float inheritedOpacity,
                                  bool allowComposite) {
    std::vector<DrawFrame> stack;
    enterDraw(*this, renderer, parent, inheritedOpacity, allowComposite, stack);
    while (!stack.empty()) {
        DrawFrame& top = stack.back();
        const Element& e = *top.element;
        if (e.owner != nullptr && top.next < e.children.size()) {
            Element* child = childOf(*e.owner, e.children[top.next++]);
            // Copied: entering the child may grow the stack.
            const glm::mat4 matrix = top.childMatrix;
            const float opacity = top.childOpacity;
            if (child != nullptr) enterDraw(*child, renderer, matrix, opacity, allowComposite, stack);
            continue;
        }
        leaveDraw(top, renderer);
        stack.pop_back();
    }
}

std::uint64_t UserInterface::prepareAndComputeCombinedHash(const double& now) {
    time = now;
    if (hasDirtyLayout() || canvasSize.x != lastLayoutCanvas.x || canvasSize.y != lastLayoutCanvas.y) {
        performLayout();
        lastLayoutCanvas = canvasSize;
    }
    for (std::uint64_t id : roots)
        if (Element* root = childOf(*this, id)) root->prepare(now, 1.0f);
    UiStateHash hash;
    hash.foldFloat(outputSize.x);
    hash.foldFloat(outputSize.y);
    hash.foldFloat(canvasSize.x);
    hash.foldFloat(canvasSize.y);
    hash.foldFloat(uiScale);
    for (std::uint64_t id : roots)
        if (const Element* root = childOf(*this, id)) hash.fold64(root->getStateHash());
    return hash.value();
}

void UserInterface::drawPrepared(VulkanRenderer& renderer) {
    renderer.set_font_raster_scale(static_cast<float>(std::max(renderer.get_buffer_scale(), 1)) * uiScale);
    const glm::mat4 rootMatrix =
        uiScale == 1.0f ? glm::mat4(1.0f) : glm::scale(glm::mat4(1.0f), glm::vec3(uiScale, uiScale, 1.0f));
    for (std::uint64_t id : roots)
        if (Element* root = childOf(*this, id)) root->draw(renderer, rootMatrix, 1.0f, true);
}

}  // namespace Orvek
