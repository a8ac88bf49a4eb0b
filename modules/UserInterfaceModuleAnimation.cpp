// "Orvek/UserInterface": measurements of elements and their text, font options, and the
// animations of an element's renderable with their end callbacks.
//
// Queries resolve with plain objects built on the script thread from a record the task
// filled; a missing element or renderable gives the record's zeros. Starting, stopping and
// the end callback resolve true when they took effect and false when they did not (no such
// element, renderable or animation), so a script can tell the two apart.
#include <cmath>
#include <string>

#include "compositor/Window.hpp"
#include "modules/AnimationDescription.hpp"
#include "modules/FontName.hpp"
#include "modules/UserInterfaceModule.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "renderables/Renderable.hpp"
#include "renderables/RenderableOperations.hpp"
#include "renderables/Text.hpp"
#include "renderer/Font.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module::UserInterfaceInternal {
namespace {

using Orvek::Renderable;
using Orvek::Text;

// The type tag is checked before the static_cast, so a null return covers both an element without
// a renderable and one whose renderable is not text.
Text* textOf(Element& element) {
    Renderable* r = element.renderable.get();
    return r && r->getType() == Renderable::Type::Text ? static_cast<Text*>(r) : nullptr;
}

// The window's interface keeps its clock at the time of its last drawing.
double clockOf(const Orvek::UserInterface& ui) { return ui.time; }

// The point is taken by value, so validate() works on this copy and the caller's record is left
// alone. Runs on the script thread, as it makes script values.
qjs::Value pointValue(qjs::Context& context, Point point) {
    point.validate();
    qjs::Value object = context.newObject();
    object.set("x", static_cast<double>(point.x));
    object.set("y", static_cast<double>(point.y));
    return object;
}

// {min, max, centre, center, size} of a record's min and max, normalised.
qjs::Value boxValue(qjs::Context& context, const PirnUiAabb& record) {
    // Both corners are validated before bounds() sees them, because centre and size are derived
    // from the two. Corners (0, 0) and (10, 4), for instance, give a size of (10, 4) and a centre
    // of (5, 2).
    Point a(record.min.x, record.min.y);
    Point b(record.max.x, record.max.y);
    a.validate();
    b.validate();
    AABB box;
    box.bounds(a.x, a.y, b.x, b.y);
    qjs::Value object = context.newObject();
    object.set("min", pointValue(context, box.min));
    object.set("max", pointValue(context, box.max));
    // Both spellings are set, each with its own object, so a script that changes one does not
    // change the other.
    object.set("centre", pointValue(context, box.centre));
    object.set("center", pointValue(context, box.centre));
    object.set("size", pointValue(context, box.size));
    return object;
}

// Soft setters of the element's renderable: `apply(ui, renderable)` returns whether it took
// effect.
template <typename Apply>
qjs::Value renderableCall(Orvek::Scripting& s, std::uint32_t window, std::int32_t element, Apply apply) {
    // The lambda is mutable so that apply may move out of its own captures, as onAnimationEnd does
    // with its callback. That works because softCall runs the operation at most once per task.
    return softCall(s, window, element, [apply = std::move(apply)](Orvek::UserInterface& ui, Element& e) mutable {
        // Without a renderable the test stops here, apply is not run and the promise resolves
        // false, the same answer as for a missing element.
        return e.renderable && apply(ui, *e.renderable);
    });
}

// The sign is tested before the cast to size_t: -1 would otherwise turn into a huge unsigned
// number. With three animations, 0 to 2 pass and 3 is refused.
bool validAnimation(const Renderable& r, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < r.animations.size();
}

// ---- the work of each export, on the process thread ----

void renderableBounds(Orvek::UserInterface&, Element& e, PirnUiAabb& out) {
    // Returning early leaves the record as queryCall made it, value-initialised, so the script
    // receives a box of zeros and no rejection.
    if (!e.renderable) return;
    e.renderable->prepare();
    out = toRecord(e.renderable->getLocalBoundsAABB());
}

void renderableSize(Orvek::UserInterface&, Element& e, Point& out) {
    if (!e.renderable) return;
    // The renderable is prepared before its bounds are read, as in the other measurements here, so
    // the size belongs to its prepared state.
    e.renderable->prepare();
    out = e.renderable->getLocalBoundsAABB().size;
}

void textMetrics(Orvek::UserInterface&, Element& e, PirnUiTextMetrics& out) {
    Text* text = textOf(e);
    if (!text) return;
    // prepare() has to come before all three readings: size, line advance and line count are then
    // taken from the same prepared text and agree with each other.
    text->prepare();
    const Point size = text->getLocalBoundsAABB().size;
    out = {{size.x, size.y}, text->getLineAdvance(), text->getLineCount()};
}

qjs::Value metricsValue(qjs::Context& context, const PirnUiTextMetrics& metrics) {
    qjs::Value object = context.newObject();
    object.set("size", pointValue(context, Point(metrics.size.x, metrics.size.y)));
    object.set("lineAdvance", static_cast<double>(metrics.lineAdvance));
    object.set("lineCount", static_cast<std::int32_t>(metrics.lineCount));
    return object;
}

// Keeps the low 32 bits and reads them as signed, so the largest size_t, the usual "no position"
// value, reaches the script as -1, while an index such as 12 stays 12. A missing element or
// non-text renderable leaves the record at 0, which looks the same as a hit on the first
// character.
qjs::Value characterIndexValue(qjs::Context& context, const std::size_t& index) {
    return context.newValue(static_cast<std::int32_t>(index & 0xffffffffu));
}

// Changes queued before the query are laid out first, so the frame is the one they give.
void elementFrame(Orvek::UserInterface& ui, std::int32_t element, PirnUiAabb& out) {
    ui.layoutIfDirty();
    // The element is looked up again by id after the layout, so no pointer obtained before the
    // layout is relied on. If the lookup fails, the record keeps its zeros.
    if (const Element* laid = ui.findElement(element)) out = toRecord(laid->frame);
}

AsyncResult applyFontOptions(std::uint32_t window, const std::string& path, bool mipmaps, bool lightHinting) {
    Orvek::Window* target = findWindow(window);
    if (!target || !target->renderer) return AsyncResult::success(false);
    // The options are set on the font object the window's renderer shares out for this path, not
    // on a single element. No window, no renderer or no font each resolve false.
    const std::shared_ptr<vkr::Font> font = target->renderer->share_font(path, false);
    if (!font) return AsyncResult::success(false);
    font->setUseMipmapsForAtlas(mipmaps);
    font->setLightHinting(lightHinting);
    return AsyncResult::success(true);
}

// The new animation's index, -1 without records, element or renderable.
std::int32_t addAnimationTo(std::uint32_t window, std::int32_t element, const std::vector<PirnUiAnimationFrame>& records) {
    // An empty frame list is turned away before any lookup, so animationFromFrames is given at
    // least one record. The failure value is -1 because 0 is a valid index.
    if (records.empty()) return -1;
    Element* target = findElement(window, element);
    if (!target || !target->renderable) return -1;
    return Orvek::RenderableOps::addAnimation(*target->renderable,
                                              Orvek::RenderableOps::animationFromFrames(records.data(), records.size()));
}

bool updateAnimationOf(Orvek::UserInterface& ui, Renderable& r, std::int32_t index,
                       const std::vector<PirnUiAnimationFrame>& records) {
    if (!validAnimation(r, index)) return false;
    Orvek::Animation& animation = r.animations[static_cast<std::size_t>(index)];
    Orvek::Animation rebuilt = Orvek::RenderableOps::animationFromFrames(records.data(), records.size());
    // The animation built from frames replaces the old one whole, so the end callback is moved
    // across first; without this step an update would silently drop the handler set through
    // onAnimationEnd.
    rebuilt.complete = std::move(animation.complete);
    animation = std::move(rebuilt);
    // Only the animation now playing is started again, at the interface's clock, so that it runs
    // with the new frames. Updating index 2 while index 0 plays leaves playback untouched.
    if (r.getCurrentAnimation() == index) r.startAnimation(index, clockOf(ui), false);
    return true;
}

bool stopAnimationOf(Orvek::UserInterface& ui, Renderable& r) {
    // A current index of -1 means nothing is playing, so there is nothing to stop and the script
    // is told false. The same -1, passed to startAnimation below, is what ends playback.
    if (r.getCurrentAnimation() == -1) return false;
    r.startAnimation(-1, clockOf(ui), true);
    return true;
}

bool holdAnimationAt(Orvek::UserInterface& ui, Renderable& r, std::int32_t index, double time) {
    // A time that is NaN or infinite resolves false here and does not throw, and nothing has been
    // changed by then. The time is not compared with the animation's length.
    if (!std::isfinite(time) || !validAnimation(r, index)) return false;
    // The animation is made current before it is held. If it already is, it is not restarted, so
    // repeated calls, as from a dragged slider, only move scrubTime.
    if (r.getCurrentAnimation() != index) r.startAnimation(index, clockOf(ui), false);
    r.scrubbing = true;
    r.scrubTime = time;
    return true;
}

}  // namespace

void registerUiAnimationBindings(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;

    module.function("getRenderableBounds", [s](std::uint32_t window, std::int32_t element) {
        return queryCall<PirnUiAabb>(*s, window, element, renderableBounds, boxValue);
    });
    module.function("getRenderableSize", [s](std::uint32_t window, std::int32_t element) {
        return queryCall<Point>(*s, window, element, renderableSize, pointValue);
    });
    module.function("measureText", [s](std::uint32_t window, std::int32_t element) {
        return queryCall<PirnUiTextMetrics>(*s, window, element, textMetrics, metricsValue);
    });
    module.function("getTextCaretPosition", [s](std::uint32_t window, std::int32_t element, std::int32_t index) {
        // A negative index is clamped to 0 on the script thread, since the cast to unsigned long
        // would make it enormous: -5 asks for position 0. There is no upper clamp here; a large
        // index goes to findCharacterPos as given.
        const auto at = static_cast<unsigned long>(index < 0 ? 0 : index);
        return queryCall<Point>(
            *s, window, element,
            [at](Orvek::UserInterface&, Element& e, Point& out) {
                if (Text* text = textOf(e)) out = text->findCharacterPos(at);
            },
            pointValue);
    });
    module.function("hitTestText", [s](std::uint32_t window, std::int32_t element, Point point) {
        return queryCall<std::size_t>(
            *s, window, element,
            [point](Orvek::UserInterface&, Element& e, std::size_t& out) {
                if (Text* text = textOf(e)) out = text->findCharacterAt(point);
            },
            characterIndexValue);
    });
    module.function("getElementFrame", [s](std::uint32_t window, std::int32_t element) {
        return queryCall<PirnUiAabb>(
            *s, window, element,
            [element](Orvek::UserInterface& ui, Element&, PirnUiAabb& out) { elementFrame(ui, element, out); },
            boxValue);
    });
    module.function("setFontOptions", [s](std::uint32_t window, std::string path, qjs::Value options) {
        const qjs::Value mipmapsValue = options.get("mipmaps");
        // Null and undefined select the defaults, mipmaps on and light hinting off; other values
        // count by truthiness, so a mipmaps value of 0 turns them off.
        const bool mipmaps = mipmapsValue.isNullish() ? true : mipmapsValue.truthy();
        const qjs::Value hintingValue = options.get("lightHinting");
        const bool lightHinting = hintingValue.isNullish() ? false : hintingValue.truthy();
        path = Velmoradin::Scripting::checkedFontName(std::move(path), "UI.setFontOptions");
        return s->enqueueAsyncProcessTask([window, path = std::move(path), mipmaps, lightHinting] {
            return applyFontOptions(window, path, mipmaps, lightHinting);
        });
    });
    module.function("addAnimation", [s](std::uint32_t window, std::int32_t element, qjs::Value frames) {
        // Frames are parsed on the script thread, so a parsing error is thrown from the call
        // itself and the task carries only plain records.
        std::vector<PirnUiAnimationFrame> records = parseAnimationFrames(frames);
        return s->enqueueAsyncProcessTask([window, element, records = std::move(records)] {
            return AsyncResult::success(addAnimationTo(window, element, records));
        });
    });
    module.function(
        "updateAnimation",
        [s](std::uint32_t window, std::int32_t element, std::int32_t index, qjs::Value frames) -> qjs::Value {
            std::vector<PirnUiAnimationFrame> records = parseAnimationFrames(frames);
            // An empty list is answered at once with the plain value false and no task is queued,
            // which also keeps updateAnimationOf from rebuilding an animation out of no frames.
            if (records.empty()) return s->getContext().newValue(false);
            return renderableCall(*s, window, element,
                                  [index, records = std::move(records)](Orvek::UserInterface& ui, Renderable& r) {
                                      return updateAnimationOf(ui, r, index, records);
                                  });
        });
    module.function("startAnimation", [s](std::uint32_t window, std::int32_t element, std::int32_t index) {
        return renderableCall(*s, window, element, [index](Orvek::UserInterface& ui, Renderable& r) {
            // The start time is the interface's clock, the time of its last drawing, which the
            // update, stop and hold operations use as well.
            return Orvek::RenderableOps::startAnimation(r, index, clockOf(ui));
        });
    });
    module.function("stopAnimation", [s](std::uint32_t window, std::int32_t element) {
        return renderableCall(*s, window, element, stopAnimationOf);
    });
    module.function(
        "setAnimationTime", [s](std::uint32_t window, std::int32_t element, std::int32_t index, double time) {
            return renderableCall(*s, window, element, [index, time](Orvek::UserInterface& ui, Renderable& r) {
                return holdAnimationAt(ui, r, index, time);
            });
        });
    module.function("clearAnimationTime", [s](std::uint32_t window, std::int32_t element) {
        return renderableCall(*s, window, element, [](Orvek::UserInterface&, Renderable& r) {
            // Only the hold is lifted: scrubTime and the current animation stay as they are. It
            // resolves true for an element with a renderable even if no hold was in force.
            r.scrubbing = false;
            return true;
        });
    });
    module.function("onAnimationEnd", [s](std::uint32_t window, std::int32_t element, std::int32_t index,
                                          qjs::Value callback) {
        // The index is part of the name, so animations of one element keep separate callback
        // contexts: "onAnimationEnd:0" and "onAnimationEnd:1" do not replace one another.
        const std::string name = "onAnimationEnd:" + std::to_string(index);
        std::function<void(const double&)> complete;
        if (callback.isNullish()) {
            // Null or undefined clears the context here on the script thread, while complete stays
            // empty; the task then hands that empty function to the animation in place of its
            // handler.
            clearCallbackContext(window, element, name.c_str(), *s);
        } else {
            complete = makeAnimationEndCallback(window, element, name.c_str(), *s, std::move(callback));
        }
        return renderableCall(*s, window, element,
                              [index, complete = std::move(complete)](Orvek::UserInterface&, Renderable& r) mutable {
                                  // The callback is moved, not copied, into the animation, which
                                  // is why this lambda and the wrappers around it are mutable.
                                  return Orvek::RenderableOps::setAnimationEnd(r, index, std::move(complete));
                              });
    });
}

}  // namespace Module::UserInterfaceInternal
