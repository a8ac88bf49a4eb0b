// "Velmoradin/Entity": one property of the renderable in an entity's slot (frame, scale,
// colour, material parameters, box inset, tiles, layer, offset, enabled flag, text).
// Each goes through `enqueueRenderableTask`; a kind the property does not fit is left as
// it is and the promise still resolves (the getter's neutral value), except for material
// parameters, which a renderable without a material refuses.
//
// Colours cross as {r, g, b, a} on the byte scale of the shared colour reader
// (UserInterfaceParsers.hpp): a channel missing or not a number is full.
#include <cmath>
#include <stdexcept>

#include "modules/EntityExports.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/RenderableModule.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "renderables/RenderableOperations.hpp"

namespace Module::EntityExports {
namespace {

namespace Ops = Orvek::RenderableOps;
using RenderablePtr = std::shared_ptr<Orvek::Renderable>;

// Returned as a failed result once the renderable has been looked at on the process thread. The
// two messages below are thrown during the call instead, before a task exists.
constexpr const char* NoMaterial = "Renderable has no material";
constexpr const char* MaterialCount = "Material params must contain four numbers";
constexpr const char* MaterialFinite = "Material params must be finite numbers";

// Checks the index, then the array's shape, then each element in turn, and throws at the first
// fault, so no partly read set of values leaves this function.
glm::vec4 readMaterialParams(std::int32_t index, const qjs::Value& params) {
    // Tested ahead of the parameters so that a negative index is named as the fault even when the
    // parameters are bad too. An index past the last slot can only be found later, by
    // enqueueRenderableTask on the engine thread.
    if (index < 0) throw std::runtime_error(RenderableIndexNegative);
    // The array test comes first, so length is not read from anything else. The count must be
    // exact: three or five elements are both refused.
    if (!params.isArray() || params.get("length").as<std::int32_t>() != 4) throw std::runtime_error(MaterialCount);
    float out[4];
    for (std::uint32_t i = 0; i < 4; ++i) {
        const qjs::Value element = params.get(i);
        // Tested before the conversion, so a string such as "1" or a null is refused and not
        // turned into a number.
        if (!element.isNumber()) throw std::runtime_error(MaterialFinite);
        const double value = element.as<double>();
        if (!std::isfinite(value)) throw std::runtime_error(MaterialFinite);
        out[i] = narrowed(value);
        // The second test is needed because a finite double can exceed the range of a float: 1e39
        // passes the test above, yet lies beyond the float maximum of about 3.4e38.
        if (!std::isfinite(out[i])) throw std::runtime_error(MaterialFinite);
    }
    return {out[0], out[1], out[2], out[3]};
}

// A read: the work fills a holder on the process thread, the converter reads it.
template <typename Holder, typename Fill, typename Convert>
qjs::Value readRenderable(const RenderableServices& s, std::uint32_t id, std::int32_t index, Fill fill,
                          Convert convert) {
    // Shared by the work and the converter, which run at different times and after this function
    // has returned. It is value-initialised, so a fill that writes nothing leaves that starting
    // value as the answer.
    auto holder = std::make_shared<Holder>();
    return enqueueRenderableTask(
        s, id, index,
        [holder, fill = std::move(fill)](const RenderablePtr& r, double) {
            // Runs on the process thread, where renderables may be touched. It has to copy what it
            // wants into the holder; a pointer into the renderable could be stale by the time the
            // converter runs.
            fill(*r, *holder);
            return AsyncResult::success();
        },
        [holder, convert = std::move(convert)](Orvek::Scripting& scripting, const AsyncResult&) {
            // The result argument is ignored because the value travels in the holder. Script
            // values are made here and not in the fill, which has no script context.
            return convert(scripting.getContext(), *holder);
        });
}

// A change that always resolves with undefined.
template <typename Change>
qjs::Value change(const RenderableServices& s, std::uint32_t id, std::int32_t index, Change apply) {
    // The double is the drawing clock, which these changes do not need. The entity is checked
    // again only after the change was applied, so a promise that fails with a changed activation
    // does not mean the renderable was left untouched.
    return enqueueRenderableTask(s, id, index, [apply = std::move(apply)](const RenderablePtr& r, double) {
        apply(*r);
        return AsyncResult::success();
    });
}

}  // namespace

void addRenderablePropertyExports(qjs::Module& module, const RenderableServices& services) {
    // Capturing this reference by value copies the services struct into each closure, so the
    // exports do not depend on the caller's object staying alive.
    const RenderableServices& s = services;
    module.function("setSpriteFrame", [s](std::uint32_t id, std::int32_t index, std::int32_t frame) {
        // The frame number is not checked against a range here; it reaches the operation as the
        // script gave it.
        return change(s, id, index, [frame](Orvek::Renderable& r) { Ops::setSpriteFrame(r, frame); });
    });
    module.function("getRenderScale", [s](std::uint32_t id, std::int32_t index) {
        return readRenderable<Point>(
            s, id, index, [](Orvek::Renderable& r, Point& out) { out = r.getScale(); }, pointValue);
    });
    module.function("setRenderScale", [s](std::uint32_t id, std::int32_t index, Point scale) {
        return change(s, id, index, [scale](Orvek::Renderable& r) { r.setScale(scale); });
    });
    // One closure registered under both spellings, so the two names cannot drift apart. setColour
    // below is shared in the same way.
    const auto getColour = [s](std::uint32_t id, std::int32_t index) {
        return readRenderable<glm::vec4>(
            s, id, index, [](Orvek::Renderable& r, glm::vec4& out) { out = Ops::colourOf(r); },
            UserInterfaceInternal::colourToValue);
    };
    module.function("getRenderColour", getColour);
    module.function("getRenderColor", getColour);
    module.function("setRenderMaterialParams", [s](std::uint32_t id, std::int32_t index, qjs::Value params) {
        // Runs on the call, so faulty parameters throw at once, and the closure below carries four
        // plain floats.
        const glm::vec4 values = readMaterialParams(index, params);
        return enqueueRenderableTask(s, id, index, [values](const RenderablePtr& r, double) {
            // This bypasses `change` because that helper always reports success, while here a
            // false from the operation has to reach the script as a failure.
            return Ops::setMaterialParams(*r, values) ? AsyncResult::success() : AsyncResult::failure(NoMaterial);
        });
    });
    const auto setColour = [s](std::uint32_t id, std::int32_t index, qjs::Value colour) {
        // Both spellings pass the same function name to the colour reader, and the colour is
        // converted before the task is queued.
        const glm::vec4 value =
            UserInterfaceInternal::requireColourFor(colour, "setRenderColour", Orvek::ColourScale::Bytes);
        return change(s, id, index, [value](Orvek::Renderable& r) { Ops::setColourOf(r, value); });
    };
    module.function("setRenderColour", setColour);
    module.function("setRenderColor", setColour);
    module.function("setRenderBoxInset", [s](std::uint32_t id, std::int32_t index, float inset) {
        return change(s, id, index, [inset](Orvek::Renderable& r) { Ops::setBoxInset(r, inset); });
    });
    module.function("getTileCoord", [s](std::uint32_t id, std::int32_t index, Point point) {
        // The operation writes into the holder itself, so if it leaves `out` alone the script
        // receives a default Point.
        return readRenderable<Point>(
            s, id, index, [point](Orvek::Renderable& r, Point& out) { Ops::tileCoord(r, point, out); }, pointValue);
    });
    module.function("getTile", [s](std::uint32_t id, std::int32_t index, Point cell) {
        return enqueueRenderableTask(s, id, index, [cell](const RenderablePtr& r, double) {
            return AsyncResult::success(static_cast<std::int32_t>(Ops::tileAt(*r, cell)));
        });
    });
    module.function("setTile", [s](std::uint32_t id, std::int32_t index, Point cell, std::int32_t tile) {
        // Keeps the low 16 bits without a range test: 65537 becomes tile 1, 65536 becomes 0 and -1
        // becomes 65535.
        const auto value = static_cast<std::uint16_t>(tile);
        return change(s, id, index, [cell, value](Orvek::Renderable& r) { Ops::setTile(r, cell, value); });
    });
    module.function("getMapData", [s](std::uint32_t id, std::int32_t index) {
        return readRenderable<std::vector<std::uint16_t>>(
            s, id, index,
            [](Orvek::Renderable& r, std::vector<std::uint16_t>& out) {
                // Copies the whole list, since the original belongs to the renderable and may
                // change after this step. Without map data the holder stays empty and the script
                // gets an empty array.
                if (const auto* data = Ops::mapData(r)) out = *data;
            },
            [](qjs::Context& context, const std::vector<std::uint16_t>& ids) {
                qjs::Value array = context.newArray();
                // Widened from 16 to 32 bits so that high ids stay positive: 65535 arrives as
                // 65535, not -1.
                for (std::uint32_t i = 0; i < ids.size(); ++i) array.set(i, static_cast<std::int32_t>(ids[i]));
                return array;
            });
    });
    module.function("setMapData", [s](std::uint32_t id, std::int32_t index, qjs::Value ids) {
        // The ids are read from the script value during the call. Holding them through a shared
        // pointer to const means that copying the closure copies a pointer, not the whole list.
        auto data = std::make_shared<const std::vector<std::uint16_t>>(Velmoradin::Scripting::readTileIds(ids));
        return change(s, id, index, [data](Orvek::Renderable& r) { Ops::setMapData(r, *data); });
    });
    module.function("getRenderLayer", [s](std::uint32_t id, std::int32_t index) {
        // A plain value such as this fits in the task's result, so it needs neither a holder nor a
        // converter; getRenderEnabled does the same.
        return enqueueRenderableTask(s, id, index,
                                     [](const RenderablePtr& r, double) { return AsyncResult::success(r->layer); });
    });
    module.function("setRenderLayer", [s](std::uint32_t id, std::int32_t index, std::int32_t layer) {
        return change(s, id, index, [layer](Orvek::Renderable& r) { r.layer = layer; });
    });
    module.function("getRenderOffset", [s](std::uint32_t id, std::int32_t index) {
        return readRenderable<Point>(
            s, id, index, [](Orvek::Renderable& r, Point& out) { out = r.offset; }, pointValue);
    });
    module.function("setRenderOffset", [s](std::uint32_t id, std::int32_t index, Point offset) {
        return change(s, id, index, [offset](Orvek::Renderable& r) { r.offset = offset; });
    });
    module.function("getRenderEnabled", [s](std::uint32_t id, std::int32_t index) {
        return enqueueRenderableTask(s, id, index,
                                     [](const RenderablePtr& r, double) { return AsyncResult::success(r->enabled); });
    });
    module.function("setRenderEnabled", [s](std::uint32_t id, std::int32_t index, qjs::Value enabled) {
        // Reduced to a bool here so that no script value crosses to the process thread. Undefined,
        // null, 0 and an empty string all disable the renderable.
        const bool value = enabled.truthy();
        return change(s, id, index, [value](Orvek::Renderable& r) { r.enabled = value; });
    });
    module.function("setText", [s](std::uint32_t id, std::int32_t index, std::string text) {
        // Shared and const for the same reason as the tile list in setMapData: the closure may be
        // copied, the text is not.
        auto value = std::make_shared<const std::string>(std::move(text));
        return change(s, id, index, [value](Orvek::Renderable& r) { Ops::setText(r, *value); });
    });
}

}  // namespace Module::EntityExports
