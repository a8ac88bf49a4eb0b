// Tree, identity, transform, state, flag and clip functions of the `pirn_ui_*` family.
#include <algorithm>
#include <string>

#include "native/InterfaceAccess.hpp"
#include "native/InterfaceExports.hpp"
#include "native/RecordConversions.hpp"
#include "renderables/Sprite.hpp"

using namespace Orvek;
using namespace Orvek::InterfaceAccess;
using Orvek::ExportedConversions::mapped;
using Orvek::ExportedConversions::pointOf;

namespace {

// Edits the element tree by integer id and sets the transforms, flags and names of its elements.
// Plain fields go through setField and renderable transforms through changeTransform, each told
// whether the change calls for a new layout pass. Tree changes use withUi and look elements up
// inside the call. Detaching and disabling cancel input first, which can run handlers that destroy
// elements, so both look the element up again before writing to it.
constexpr const char* OwnerDisabled = "owner-disabled";

// Writes an element field; `dirty` also marks the element for layout.
template <typename Write>
int setField(std::uint32_t window, int element, bool dirty, Write&& write) {
    return withElement(window, element, 0, [&](UiCall&, Element& e) {
        write(e);
        // A false `dirty` leaves the mark as it is; it does not clear one set by an earlier call.
        if (dirty) e.layoutDirty = true;
        return 1;
    });
}

// Changes the transform of the element's renderable.
template <typename Change>
int changeTransform(std::uint32_t window, int element, bool dirty, Change&& change) {
    return withElementRenderable<Renderable>(window, element, 0, [&](UiCall&, Element& e, Renderable& r) {
        // The change receives the element as well as the renderable because setting an origin
        // writes to both.
        change(e, r);
        if (dirty) e.layoutDirty = true;
        return 1;
    });
}

// Both ends count, so 0 and 1 are accepted. NaN fails both comparisons and gives false.
bool unit(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace

extern "C" {

int pirn_ui_create_element(std::uint32_t window, int* outId) {
    if (!outId) return 0;
    return withUi(window, 0, [&](UiCall& call) {
        *outId = call.ui->createElement();
        return 1;
    });
}

int pirn_ui_destroy_element(std::uint32_t window, int element) {
    return withUi(window, 0, [&](UiCall& call) {
        // The result is 1 once the window's UI is reached, whether or not the id named an element.
        call.ui->destroyElement(element);
        return 1;
    });
}

int pirn_ui_attach_root(std::uint32_t window, int element) {
    return withUi(window, 0, [&](UiCall& call) { return call.ui->attach(element) ? 1 : 0; });
}

int pirn_ui_attach(std::uint32_t window, int parent, int child) {
    return withUi(window, 0, [&](UiCall& call) {
        Element* p = call.element(parent);
        // Both ids must name elements. The child's pointer is not kept, since the parent is given
        // the child by id.
        if (!p || !call.element(child)) return 0;
        return p->attach(static_cast<std::uint64_t>(child)) ? 1 : 0;
    });
}

int pirn_ui_detach(std::uint32_t window, int parent, int child) {
    return withUi(window, 0, [&](UiCall& call) {
        // Checked before the cancellation so that a wrong parent id does not interrupt the child's
        // input. The pointer is deliberately not kept across the next call.
        if (!call.element(parent)) return 0;
        call.ui->cancelInput(TreeReason::OwnerDetached, child, nullptr);
        // A handler run by the cancellation may have destroyed the parent.
        Element* p = call.element(parent);
        // A negative id has to be refused before the cast below: -1 would turn into
        // 18446744073709551615.
        if (!p || child < 0) return 0;
        const bool detached = p->detach(static_cast<std::uint64_t>(child));
        // Sorting and marking happen even if the child was not attached to this parent; only the
        // return value tells the two cases apart.
        p->resortChildren();
        p->layoutDirty = true;
        return detached ? 1 : 0;
    });
}

int pirn_ui_set_element_id(std::uint32_t window, int element, const char* name) {
    if (!name) return 0;
    return withElement(window, element, 0, [&](UiCall& call, Element&) {
        call.ui->assignName(element, name);
        return 1;
    });
}

int pirn_ui_get_element_by_id(std::uint32_t window, const char* name) {
    if (!name) return -1;
    return withUi(window, 0, [&](UiCall& call) { return call.ui->findByName(name); });
}

int pirn_ui_set_position(std::uint32_t window, int element, PirnUiPoint position) {
    // Position is the one transform here that asks for a layout pass; origin, scale and rotation
    // pass false.
    return changeTransform(window, element, true, [&](Element&, Renderable& r) { r.setPosition(pointOf(position)); });
}

int pirn_ui_set_origin(std::uint32_t window, int element, PirnUiPoint origin) {
    return changeTransform(window, element, false, [&](Element& e, Renderable& r) {
        // An origin set by the caller takes over from the one in the sprite's frame. Other
        // renderables have no such flag, and the cast gives null for them.
        if (auto* sprite = dynamic_cast<Sprite*>(&r)) sprite->useFrameOrigin = false;
        const Point point = pointOf(origin);
        r.setOrigin(point);
        // An origin counts as relative only when both parts lie within 0 to 1: (0.5, 0.5) does,
        // (32, 16) and (0.5, 2) do not. For the latter two relativeOrigin keeps its old value, so
        // check the flag before reading it.
        e.relativeOriginSet = unit(point.x) && unit(point.y);
        if (e.relativeOriginSet) e.relativeOrigin = point;
    });
}

int pirn_ui_set_scale(std::uint32_t window, int element, PirnUiPoint scale) {
    return changeTransform(window, element, false, [&](Element&, Renderable& r) { r.setScale(pointOf(scale)); });
}

int pirn_ui_set_rotation(std::uint32_t window, int element, float degrees) {
    return changeTransform(window, element, false, [&](Element&, Renderable& r) {
        // Angle takes radians, so 90 degrees is passed as about 1.5708.
        r.setRotation(Angle(static_cast<double>(degrees) / DegreesPerRadian));
    });
}

int pirn_ui_set_enabled(std::uint32_t window, int element, int enabled) {
    return withElement(window, element, 0, [&](UiCall& call, Element& e) {
        const bool wanted = enabled != 0;
        // Repeating the current state succeeds without cancelling input or asking for layout.
        if (e.enabled == wanted) return 1;
        Element* target = &e;
        if (!wanted) {
            // Input is cancelled while the element is still enabled, so handlers run before the
            // state changes.
            call.ui->cancelInput(OwnerDisabled, element, nullptr);
            // A handler may have destroyed the element, which would leave `e` dangling. If it is
            // gone, the call returns 0. Enabling runs no handlers, so it can use `e` directly.
            target = call.element(element);
            if (!target) return 0;
        }
        target->enabled = wanted;
        target->layoutDirty = true;
        return 1;
    });
}

int pirn_ui_set_hit_target(std::uint32_t window, int element, int hitTarget) {
    return setField(window, element, false, [&](Element& e) { e.hitTarget = hitTarget != 0; });
}

int pirn_ui_set_inherit_animation(std::uint32_t window, int element, int value) {
    return setField(window, element, false, [&](Element& e) { e.inheritAnimation = value != 0; });
}

int pirn_ui_set_opacity_mode(std::uint32_t window, int element, int value) {
    // Only exactly 1 selects mode 1; a value of 2 gives 0, whereas content positioning below turns
    // any non-zero value into 1.
    return setField(window, element, false, [&](Element& e) { e.opacityMode = value == 1 ? 1 : 0; });
}

int pirn_ui_set_content_fill(std::uint32_t window, int element, int value) {
    return setField(window, element, true, [&](Element& e) { e.contentFill = value != 0; });
}

int pirn_ui_set_content_align_x(std::uint32_t window, int element, int value) {
    return setField(window, element, true, [&](Element& e) { e.contentAlignX = mapped(value, 2); });
}

int pirn_ui_set_content_align_y(std::uint32_t window, int element, int value) {
    return setField(window, element, true, [&](Element& e) { e.contentAlignY = mapped(value, 2); });
}

int pirn_ui_set_content_positioning(std::uint32_t window, int element, int value) {
    return setField(window, element, false, [&](Element& e) { e.contentPositioning = value != 0 ? 1 : 0; });
}

int pirn_ui_set_clip_to_bounds(std::uint32_t window, int element, int value) {
    return setField(window, element, false, [&](Element& e) { e.clipToBounds = value != 0; });
}

int pirn_ui_set_clip_to_mask(std::uint32_t window, int element, int value) {
    return setField(window, element, false, [&](Element& e) { e.clipToMask = value != 0; });
}

int pirn_ui_set_clip_mask_alpha_threshold(std::uint32_t window, int element, float threshold) {
    return setField(window, element, false, [&](Element& e) {
        // Clamped to 0 to 1 instead of refused: -0.2 is stored as 0, 1.7 as 1, and 0.4 stays as it
        // is.
        e.clipMaskAlphaThreshold = threshold < 0.0f ? 0.0f : (threshold > 1.0f ? 1.0f : threshold);
    });
}
}
