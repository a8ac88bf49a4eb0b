// "Orvek/Renderable": a board's scripts change renderables they hold handles of (from
// "Velmoradin/Entity" getRenderable, overlays, plug-ins). This file registers the module
// and holds the exports with plain arguments: textures, particles, text, transform,
// bounds and tiles; RenderableModuleValues.cpp holds those with structured values.
#include "compositor/WindowResources.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/RenderableModule.hpp"

#include "compositor/Compositor.hpp"
#include "modules/FontName.hpp"
#include "modules/Modules.hpp"
#include "modules/TextSize.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/RenderableOperations.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderer/Font.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module {
namespace RenderableModule {

// Floats widen to doubles exactly, so a script that set 0.1 reads back 0.10000000149011612. Its
// signature fits the convert step of `read`, which is why the point getters pass it by name.
qjs::Value pointObject(qjs::Context& context, const Point& point) {
    qjs::Value object = context.newObject();
    object.set("x", static_cast<double>(point.x));
    object.set("y", static_cast<double>(point.y));
    return object;
}

namespace {

namespace Ops = Orvek::RenderableOps;
using Orvek::Text;

// A read into a holder of type T, converted on the script thread.
template <typename T, typename Fill, typename Convert>
qjs::Value read(const Caller& caller, std::uint32_t handle, Fill fill, Convert convert) {
    // Shared by both steps: `fill` writes plain C++ data where the renderable is reached, and
    // `convert` turns it into script values later. The holder keeps the data alive between them,
    // so no script value is made off the script thread. T must be default constructible, and a
    // `fill` that returns false becomes a failure without a reason.
    auto holder = std::make_shared<T>();
    return call(
        caller, handle,
        [holder, fill = std::move(fill)](Orvek::Renderable& r) {
            return fill(r, *holder) ? AsyncResult::success() : AsyncResult::failure({});
        },
        [holder, convert = std::move(convert)](Orvek::Scripting& s, const AsyncResult&) {
            return convert(s.getContext(), *holder);
        });
}

// A text setter followed by the text's prepare; false for other kinds.
template <typename Set>
qjs::Value textChange(const Caller& caller, std::uint32_t handle, Set set) {
    return change(caller, handle, [set = std::move(set)](Orvek::Renderable& r) {
        auto* text = dynamic_cast<Text*>(&r);
        if (!text) return false;
        set(*text);
        // Comes after the setter, so the prepare works from the new value.
        text->prepare();
        return true;
    });
}

// Maps a script number outside 0..last to the first enumerator: with `last` 2, the number 2 stays
// while 3 and -1 become 0. `last` must be raised by hand when the enum grows, or its new values
// are read as 0.
template <typename Enum>
Enum enumValue(std::int32_t value, std::int32_t last) {
    return static_cast<Enum>(value >= 0 && value <= last ? value : 0);
}

template <typename Act>
qjs::Value particles(const Caller& caller, std::uint32_t handle, Act act) {
    // The lambda is not mutable, so `act` is const when it runs: an action passed here can't
    // change what it has captured.
    return change(caller, handle, [act = std::move(act)](Orvek::Renderable& r) {
        auto* emitter = dynamic_cast<Orvek::ParticleEmitter*>(&r);
        if (!emitter) return false;
        act(*emitter);
        return true;
    });
}

// The local bounds after a prepare, as every reader of bounds sees them.
AABB preparedBounds(Orvek::Renderable& r) {
    // `measureText`, `getBounds` and `getSize` all take their box from here, so they agree for the
    // same state.
    r.prepare();
    return r.getLocalBoundsAABB();
}

void addTextureExports(qjs::Module& module, const Caller& caller) {
    Velmoradin::Compositor* compositor = caller.compositor;
    // Uses `call` rather than `change` because a failed load has a reason to report. The
    // renderable's kind decides the path: an emitter stores the name, a text is refused, and
    // anything else gets a texture loaded for the given window.
    module.function("setTexture", [caller, compositor](std::uint32_t handle, std::uint32_t window, std::string path) {
        return call(caller, handle, [compositor, window, path = std::move(path)](Orvek::Renderable& r) {
            if (auto* emitter = dynamic_cast<Orvek::ParticleEmitter*>(&r)) {
                // Only the name is handed over and `window` is ignored, so success here doesn't
                // mean that the texture could be loaded.
                emitter->setTextureAsset(path);
                return AsyncResult::success(true);
            }
            // The empty reason sets this refusal apart from a failed load, which passes on the
            // loader's text.
            if (r.getType() == Orvek::Renderable::Type::Text) return AsyncResult::failure({});
            std::string reason;
            vk::Texture* texture = Orvek::loadWindowTexture(*compositor, window, path, reason);
            // Returning before `setTexture` leaves the current texture in place when the load
            // fails.
            if (!texture) return AsyncResult::failure(reason);
            r.setTexture(texture);
            r.prepare();
            return AsyncResult::success(true);
        });
    });
    module.function("clearTexture", [caller](std::uint32_t handle) {
        return change(caller, handle, [](Orvek::Renderable& r) {
            // An emitter returns early: its texture is held as an asset name, so the renderable's
            // own texture is not touched.
            if (auto* emitter = dynamic_cast<Orvek::ParticleEmitter*>(&r)) {
                emitter->clearTextureAsset();
                return true;
            }
            r.setTexture(nullptr);
            // For a text the order is to drop the texture, report the atlas change, then prepare,
            // so the prepare starts from the cleared state.
            if (auto* text = dynamic_cast<Text*>(&r)) {
                text->onAtlasChanged();
                text->prepare();
            }
            return true;
        });
    });
    // Does what `setTexture` does for an emitter, but needs no window and fails for every other
    // kind.
    module.function("setParticleTexture", [caller](std::uint32_t handle, std::string path) {
        return particles(caller, handle, [path = std::move(path)](Orvek::ParticleEmitter& e) { e.setTextureAsset(path); });
    });
}

void addParticleExports(qjs::Module& module, const Caller& caller) {
    module.function("startParticles", [caller](std::uint32_t handle) {
        return particles(caller, handle, [](Orvek::ParticleEmitter& e) { e.start(); });
    });
    module.function("stopParticles", [caller](std::uint32_t handle) {
        return particles(caller, handle, [](Orvek::ParticleEmitter& e) { e.stop(); });
    });
    module.function("burstParticles", [caller](std::uint32_t handle, std::uint32_t count) {
        // Captured by value, since the action may run after this function has returned.
        return particles(caller, handle, [count](Orvek::ParticleEmitter& e) { e.burst(count); });
    });
    module.function("clearParticles", [caller](std::uint32_t handle) {
        return particles(caller, handle, [](Orvek::ParticleEmitter& e) { e.clear(); });
    });
}

void addTextExports(qjs::Module& module, const Caller& caller) {
    module.function("setSpriteFrame", [caller](std::uint32_t handle, std::int32_t index) {
        return change(caller, handle, [index](Orvek::Renderable& r) { return Ops::setSpriteFrame(r, index); });
    });
    // Goes through the shared operation rather than `textChange`, so its result alone decides
    // success and any prepare is left to it.
    module.function("setText", [caller](std::uint32_t handle, std::string text) {
        return change(caller, handle, [text = std::move(text)](Orvek::Renderable& r) { return Ops::setText(r, text); });
    });
    module.function("setTextSize", [caller](std::uint32_t handle, double size) {
        // Refused at once, as the interface's setTextSize does: -1 would be a size of 2^32 - 1.
        const std::uint32_t value = Velmoradin::Scripting::checkedTextSize(size);
        return textChange(caller, handle, [value](Text& t) { t.setCharacterSize(value); });
    });
    module.function("setTextFont", [caller](std::uint32_t handle, std::uint32_t window, std::string name) {
        // Checked before anything is queued, so a bad name throws in the calling script; a font
        // that doesn't load is instead reported as a failed change.
        name = Velmoradin::Scripting::checkedFontName(std::move(name), "Renderable.setTextFont");
        Velmoradin::Compositor* compositor = caller.compositor;
        return change(caller, handle, [compositor, window, name = std::move(name)](Orvek::Renderable& r) {
            auto* text = dynamic_cast<Text*>(&r);
            // Tested before the load, so a handle of another kind doesn't load a font for nothing.
            if (!text) return false;
            std::shared_ptr<vkr::Font> font = Orvek::loadWindowFont(*compositor, window, name);
            // The text keeps its present font when the load fails.
            if (!font) return false;
            text->setFont(font);
            text->prepare();
            return true;
        });
    });
    module.function("setTextJustify", [caller](std::uint32_t handle, std::int32_t value) {
        return textChange(caller, handle, [value](Text& t) { t.setJustify(enumValue<Text::Justify>(value, 2)); });
    });
    module.function("setTextVerticalAlign", [caller](std::uint32_t handle, std::int32_t value) {
        return textChange(caller, handle,
                          [value](Text& t) { t.setVerticalAlign(enumValue<Text::VerticalAlign>(value, 2)); });
    });
    module.function("setTextLayoutMode", [caller](std::uint32_t handle, std::int32_t value) {
        return textChange(caller, handle, [value](Text& t) { t.setLayoutMode(enumValue<Text::LayoutMode>(value, 2)); });
    });
    // Only 0 and 1 are kept here; 2, which the three setters above accept, becomes 0.
    module.function("setTextMetricsBasis", [caller](std::uint32_t handle, std::int32_t value) {
        return textChange(caller, handle,
                          [value](Text& t) { t.setMetricsBasis(enumValue<Text::MetricsBasis>(value, 1)); });
    });
    module.function("setTextLetterSpacing", [caller](std::uint32_t handle, float spacing) {
        return textChange(caller, handle, [spacing](Text& t) { t.setLetterSpacing(spacing); });
    });
    module.function("setTextLineSpacing", [caller](std::uint32_t handle, float spacing) {
        return textChange(caller, handle, [spacing](Text& t) { t.setLineSpacing(spacing); });
    });
    module.function("measureText", [caller](std::uint32_t handle) {
        return read<PirnUiTextMetrics>(
            caller, handle,
            [](Orvek::Renderable& r, PirnUiTextMetrics& out) {
                auto* text = dynamic_cast<Text*>(&r);
                // A text without a font fails instead of reporting an empty size, and the font
                // pointer is needed for the line advance below.
                if (!text || !text->getFont()) return false;
                // Taken first because it prepares the text, so the line count read below belongs
                // to the same layout as the size.
                const AABB box = preparedBounds(r);
                out.size = {box.max.x - box.min.x, box.max.y - box.min.y};
                // The font's spacing at this character size times the text's own factor: 24 with a
                // factor of 1.5 gives 36.
                out.lineAdvance = text->getFont()->getLineSpacing(text->getCharacterSize()) * text->getLineSpacing();
                out.lineCount = text->getLineCount();
                return true;
            },
            [](qjs::Context& context, const PirnUiTextMetrics& m) {
                qjs::Value object = context.newObject();
                object.set("size", pointObject(context, Point(m.size.x, m.size.y)));
                object.set("lineAdvance", static_cast<double>(m.lineAdvance));
                object.set("lineCount", m.lineCount);
                return object;
            });
    });
}

void addTransformExports(qjs::Module& module, const Caller& caller) {
    module.function("setEnabled", [caller](std::uint32_t handle, bool enabled) {
        // The comma operator assigns first and then yields true, so the change reports success for
        // any kind of renderable. The short setters and getters below use the same form.
        return change(caller, handle, [enabled](Orvek::Renderable& r) { return r.enabled = enabled, true; });
    });
    module.function("setLayer", [caller](std::uint32_t handle, std::int32_t layer) {
        return change(caller, handle, [layer](Orvek::Renderable& r) { return r.layer = layer, true; });
    });
    module.function("setScale", [caller](std::uint32_t handle, Point scale) {
        return change(caller, handle, [scale](Orvek::Renderable& r) { return r.setScale(scale), true; });
    });
    module.function("getScale", [caller](std::uint32_t handle) {
        return read<Point>(
            caller, handle, [](Orvek::Renderable& r, Point& out) { return out = r.getScale(), true; }, pointObject);
    });
    // Replaces the whole offset. For a renderable made from a description that includes its
    // `position`, so a script that wants to move it by a step must read `getOffset` first.
    module.function("setOffset", [caller](std::uint32_t handle, Point offset) {
        return change(caller, handle, [offset](Orvek::Renderable& r) { return r.offset = offset, true; });
    });
    module.function("getOffset", [caller](std::uint32_t handle) {
        return read<Point>(
            caller, handle, [](Orvek::Renderable& r, Point& out) { return out = r.offset, true; }, pointObject);
    });
    // The box is copied out in the first step and turned into script objects in the second, so the
    // renderable is not touched again during conversion.
    module.function("getBounds", [caller](std::uint32_t handle) {
        return read<AABB>(
            caller, handle, [](Orvek::Renderable& r, AABB& out) { return out = preparedBounds(r), true; },
            [](qjs::Context& context, const AABB& stored) {
                // Rebuilt from its corners, so the centre and size always agree with them.
                const AABB box(Point::min(stored.min, stored.max), Point::max(stored.min, stored.max));
                // Corners (2, 1) and (6, 4) give a size of (4, 3) and a centre of (4, 2.5).
                const Point size = box.max - box.min;
                const Point centre(box.min.x + size.x * 0.5f, box.min.y + size.y * 0.5f);
                qjs::Value object = context.newObject();
                object.set("min", pointObject(context, box.min));
                object.set("max", pointObject(context, box.max));
                // Both spellings are given, each as an object of its own, so a script that changes
                // one doesn't alter the other.
                object.set("centre", pointObject(context, centre));
                object.set("center", pointObject(context, centre));
                object.set("size", pointObject(context, size));
                return object;
            });
    });
    module.function("getSize", [caller](std::uint32_t handle) {
        return read<Point>(
            caller, handle,
            [](Orvek::Renderable& r, Point& out) {
                const AABB box = preparedBounds(r);
                return out = box.max - box.min, true;
            },
            pointObject);
    });
}

void addTileExports(qjs::Module& module, const Caller& caller) {
    module.function("getTile", [caller](std::uint32_t handle, Point cell) {
        return call(caller, handle, [cell](Orvek::Renderable& r) {
            // Tested before the lookup, so a renderable without a map fails instead of returning a
            // number that looks like a tile id.
            if (!Ops::mapData(r)) return AsyncResult::failure({});
            return AsyncResult::success(static_cast<std::int32_t>(Ops::tileAt(r, cell)));
        });
    });
    module.function("setTile", [caller](std::uint32_t handle, Point cell, std::int32_t id) {
        // Keeps the low 16 bits, as `readTileIds` does, so an id means the same in both setters:
        // 65537 is stored as 1.
        const auto tile = static_cast<std::uint16_t>(id);
        return change(caller, handle, [cell, tile](Orvek::Renderable& r) { return Ops::setTile(r, cell, tile); });
    });
    // The shared operation's result becomes the outcome: when it finds no cell for the position,
    // the call fails and gives no point.
    module.function("getTileCoord", [caller](std::uint32_t handle, Point position) {
        return read<Point>(
            caller, handle, [position](Orvek::Renderable& r, Point& out) { return Ops::tileCoord(r, position, out); },
            [](qjs::Context& context, const Point& cell) { return pointObject(context, Point(cell.x, cell.y)); });
    });
    module.function("getMapData", [caller](std::uint32_t handle) {
        // Filled by a copy, because the map belongs to the renderable and may change before the
        // script thread builds the array.
        auto ids = std::make_shared<std::vector<std::uint16_t>>();
        return call(
            caller, handle,
            [ids](Orvek::Renderable& r) {
                // Without a map the vector stays empty and the call still succeeds, so scripts get
                // an empty array here where `getTile` fails.
                if (const auto* data = Ops::mapData(r)) *ids = *data;
                return AsyncResult::success();
            },
            [ids](Orvek::Scripting& s, const AsyncResult&) {
                qjs::Value array = s.getContext().newArray();
                for (std::uint32_t i = 0; i < ids->size(); ++i) array.set(i, static_cast<std::int32_t>((*ids)[i]));
                return array;
            });
    });
    module.function("setMapData", [caller](std::uint32_t handle, qjs::Value ids) {
        // The script array is read in full before the change is queued, so a bad element throws in
        // the calling script and the action holds no script value. The ids sit behind a shared
        // pointer, so copying the action doesn't copy them: a full map of 1048576 ids takes 2 MiB.
        auto data = std::make_shared<const std::vector<std::uint16_t>>(Velmoradin::Scripting::readTileIds(ids));
        return change(caller, handle, [data](Orvek::Renderable& r) { return Ops::setMapData(r, *data); });
    });
}

}  // namespace
}  // namespace RenderableModule

// The groups all add their functions to the one module object, and scripts see a single flat list
// of names.
void Renderable(Orvek::Scripting& scripting, Velmoradin::Compositor& compositor) {
    using namespace RenderableModule;
    qjs::Module& module = scripting.getContext().addModule("Orvek/Renderable");
    // A local is enough because the exports capture `caller` by value. The two pointers in it are
    // not owned, so the scripting and the compositor must outlive every function registered here
    // and the actions these queue.
    const Caller caller{&scripting, &compositor};
    addTextureExports(module, caller);
    addFrameExports(module, caller);
    addParticleExports(module, caller);
    addTextExports(module, caller);
    addTextColourExports(module, caller);
    addShaderExports(module, caller);
    addGeometryExports(module, caller);
    addAnimationExports(module, caller);
    addTransformExports(module, caller);
    addTileExports(module, caller);
}

}  // namespace Module
