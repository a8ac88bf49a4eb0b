// "Orvek/UserInterface": the bindings that change an element's renderable (texture,
// shader, geometry, frames, colours, circle settings) and hand it out to
// "Orvek/Renderable". The text bindings are registered among them from
// UserInterfaceModuleText.cpp.
//
// Conventions (see UserInterfaceModule.hpp): "soft" bindings resolve true or false,
// "strict" ones resolve true or reject with their text. Numbers a script hands in are
// checked here: NaN and infinities, and a circle resolution its 16-bit mesh indices cannot
// hold, are refused before anything is queued.
#include <array>
#include <string>
#include <vector>

#include "assets/AssetPaths.hpp"
#include "assets/Assets.hpp"
#include "compositor/Window.hpp"
#include "modules/UserInterfaceModule.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "native/RenderableRegistry.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Panel.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/RenderableResources.hpp"
#include "renderables/Sprite.hpp"
#include "renderer/ShaderPool.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "scripting/GeometryTraits.hpp"
#include "ui/UiRegistry.hpp"

namespace Module::UserInterfaceInternal {
namespace {

using Orvek::Renderable;
using Orvek::inMountedTree;
using Type = Renderable::Type;

// One text covers several outcomes of setTexture: no renderable, a text renderable, or a window
// without a renderer or texture pool. A file that fails to load gets the prefix below instead.
constexpr const char* SetTextureFailed =
    "UI.setTexture failed: text renderables manage font atlas textures internally, or the texture path is invalid";
// Followed by the reason a file could not be had, which names it.
constexpr const char* SetTextureFileFailed = "UI.setTexture failed: ";
// Reaches a script in two ways: as a RangeError thrown at once by readShaderDefinition, and as the
// promise's rejection when the queued setShader returns false.
constexpr const char* InvalidShaderDefinition = "Invalid shader definition";
constexpr const char* NotMesh = "Element is not a mesh renderable";
// The rejection when the element has no renderable; the parameters themselves have already been
// read by then.
constexpr const char* InvalidElementShaderParams = "Invalid element for setElementShaderParams";
constexpr const char* NotSprite = "Element is not a sprite renderable";
constexpr const char* NotPanel = "Element is not a panel renderable";
constexpr const char* NotBox = "Element is not a box renderable";
constexpr const char* NotCircle = "Element is not a circle renderable";
constexpr const char* WindowNotFound = "Window not found";
// Together with its neighbours this lets getRenderable tell a script which step of the lookup
// failed: the window, the element or its renderable.
constexpr const char* ElementNotFound = "Element not found";
constexpr const char* NoRenderable = "Element has no renderable";

// Two vectors of plain numbers, read from the script object before queueing so that the queued
// task carries no script value. The zero defaults match what readVector gives for a missing key.
struct ShaderParams {
    glm::vec4 v0{0.0f};
    glm::vec4 v1{0.0f};
};

// "key" of `object` as a vector of four finite numbers when it is truthy with a length of
// at least 4; zeros otherwise.
glm::vec4 readVector(const qjs::Value& object, const char* key) {
    // A value that is not an object is treated like an object without the key, so both end in
    // zeros. With v0 = [1, 2, 3] the length is too short and the result is (0, 0, 0, 0); with [1,
    // 2, 3, 4, 5] it is (1, 2, 3, 4) and the fifth number is ignored.
    const qjs::Value value = object.isObject() ? object.get(key) : qjs::Value();
    if (!value.truthy() || value.get("length").as<std::uint32_t>() < 4) return glm::vec4(0.0f);
    glm::vec4 out;
    for (std::uint32_t i = 0; i < 4; ++i)
        out[static_cast<int>(i)] = static_cast<float>(requireFinite(value.get(i).as<double>(), "A shader parameter"));
    return out;
}

// The two keys are read independently, so an object with only v1 leaves v0 at zero. It does not
// keep the value set earlier.
ShaderParams readShaderParams(const qjs::Value& object) { return {readVector(object, "v0"), readVector(object, "v1")}; }

// Reads one edge of a panel slice. A missing or falsy entry gives 0.
std::uint32_t readInset(const qjs::Value& object, const char* key) {
    const qjs::Value value = object.isObject() ? object.get(key) : qjs::Value();
    if (!value.truthy()) return 0;
    const std::int32_t inset = value.as<std::int32_t>();
    // The sign is tested before the cast because a negative number turned into unsigned would
    // become a huge inset: -3 gives 0 here, 8 stays 8.
    return inset > 0 ? static_cast<std::uint32_t>(inset) : 0u;
}

// Checked downcast: the type tag is compared first and the static_cast relies on it alone, so a
// caller must pass the Type that belongs to Kind. An element with no renderable and one of another
// kind both give null.
template <typename Kind>
Kind* renderableOf(Element& element, Type type) {
    Renderable* r = element.renderable.get();
    return r && r->getType() == type ? static_cast<Kind*>(r) : nullptr;
}

// Registers one colour binding under two spellings. The closure keeps `failure` as a bare pointer,
// so it must be a string that lives as long as the binding, such as the constants above.
void addColourSetter(qjs::Context& context, qjs::Module& module, Orvek::Scripting* s, const char* name,
                     const char* alias, const char* failure, bool (*apply)(Element&, const glm::vec4&)) {
    addWithAlias(context, module, name, alias,
                 [s, failure, apply](std::uint32_t window, std::int32_t element, qjs::Value value) {
                     // Parsed before queueing, so a bad colour throws in the script's own call and
                     // the task holds only a vector of floats.
                     const glm::vec4 colour = requireColour(value);
                     return strictCall(*s, window, element, failure,
                                       [colour, apply](Orvek::UserInterface&, Element& e) { return apply(e, colour); });
                 });
}

// Empty when the texture was set; otherwise the rejection's text. A file that cannot be
// had is named with the reason, which is logged too.
std::string setTexture(std::uint32_t window, Element& element, const std::string& path) {
    Renderable* r = element.renderable.get();
    // Text is refused because its texture is the font atlas, which the text manages itself;
    // replacing it here would break the glyph lookup.
    if (!r || r->getType() == Type::Text) return SetTextureFailed;
    // An emitter takes the path itself, not a texture pointer, so this branch comes before the
    // window and pool are looked up and succeeds without them.
    if (r->getType() == Type::ParticleEmitter) {
        static_cast<Orvek::ParticleEmitter*>(r)->setTextureAsset(path);
        return {};
    }
    Orvek::Window* target = findWindow(window);
    if (!target || !target->renderer) return SetTextureFailed;
    vk::TexturePool* pool = target->renderer->getTexturePool();
    if (!pool) return SetTextureFailed;
    const std::string treePath = Orvek::AssetPaths::underScriptRoot(path);
    // The pool is asked first, under the path below the script root, so a texture it already has
    // needs no file access. The mounted tree is read only on a miss.
    vk::Texture* texture = pool->try_get(treePath);
    if (!texture) {
        const Orvek::UiProvider provider = Orvek::resolveUiProvider();
        if (!provider.windowProvider) return SetTextureFailed;
        // Only files of the mounted tree: a script never makes the engine open a host file.
        std::string reason;
        texture = Orvek::loadTreeTexture(*pool, provider.windowProvider->getAssets(), treePath, reason);
        if (!texture) return SetTextureFileFailed + reason;
    }
    // Reached only with a non-null texture: every failure above returns first and leaves the
    // renderable's present texture in place.
    r->setTexture(texture);
    return {};
}

// Gives false for every failure, which strictCall turns into one rejection text. The renderable is
// changed only in the last step, so a refused definition leaves the current shader as it was.
bool setShader(std::uint32_t window, Element& element, const std::string& vertName, const std::string& fragName,
               int blend) {
    const std::string vert = Orvek::AssetPaths::underScriptRoot(vertName);
    const std::string frag = Orvek::AssetPaths::underScriptRoot(fragName);
    Renderable* r = element.renderable.get();
    Orvek::Window* target = findWindow(window);
    if (!r || !target || !target->renderer || !target->renderer->getShaderPool()) return false;
    const Orvek::UiProvider provider = Orvek::resolveUiProvider();
    if (!provider.windowProvider) return false;
    const Orvek::Assets& assets = provider.windowProvider->getAssets();
    // Both stages must lie in the mounted tree before the pool is asked to load anything, so a
    // script cannot name a file outside it.
    if (!inMountedTree(assets, vert) || !inMountedTree(assets, frag)) return false;
    // load runs inside the queued task, where the script's call has already returned. A standard
    // exception from it is turned into false, so the script sees an ordinary rejection.
    try {
        r->setShader(target->renderer->getShaderPool()->load(vert, frag, static_cast<vkr::BlendMode>(blend)));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Strict setters of one renderable kind: `apply(kind&)`.
template <typename Kind, typename Apply>
qjs::Value kindCall(Orvek::Scripting& s, std::uint32_t window, std::int32_t element, Type type, const char* failure,
                    Apply apply) {
    // The kind is looked up inside the task, not when the binding is called, since the element's
    // renderable can be replaced in between. `apply` is moved into the closure because it outlives
    // this function.
    return strictCall(s, window, element, failure, [type, apply = std::move(apply)](Orvek::UserInterface&, Element& e) {
        Kind* kind = renderableOf<Kind>(e, type);
        if (!kind) return false;
        apply(*kind);
        return true;
    });
}

// ---- the work of each export, on the process thread ----

bool clearTextureOf(Orvek::UserInterface&, Element& e) {
    // An emitter holds its texture as an asset path, set through setTextureAsset, so it has to be
    // cleared through the matching call. Other kinds drop theirs by taking a null pointer. False
    // means there was no renderable.
    Renderable* r = e.renderable.get();
    if (!r) return false;
    if (r->getType() == Type::ParticleEmitter) {
        static_cast<Orvek::ParticleEmitter*>(r)->clearTextureAsset();
    } else {
        r->setTexture(nullptr);
    }
    return true;
}

// Makes no distinction by kind: the result is false only when the element has no renderable.
bool clearShaderOf(Orvek::UserInterface&, Element& e) {
    if (!e.renderable) return false;
    e.renderable->clearShader();
    return true;
}

// Takes the model by value so that vertex data can be moved all the way from the script call into
// the renderable. A model without vertices is refused, which leaves the mesh with the geometry it
// had.
bool setMeshModel(Element& e, vkr::Model model) {
    Renderable* r = e.renderable.get();
    if (!r || r->getType() != Type::Mesh || model.vertices.empty()) return false;
    r->setModelGeometry(std::move(model));
    return true;
}

// Acts on the window's renderer and not on an element, which is why it does not go through
// strictCall: a missing window or renderer only gives false.
bool setDefaultShaderParams(std::uint32_t window, const ShaderParams& params) {
    Orvek::Window* target = findWindow(window);
    if (!target || !target->renderer) return false;
    target->renderer->set_default_shader_params(params.v0, params.v1);
    return true;
}

// Stores parameters on the element's own renderable, of whatever kind, in contrast to the
// renderer's defaults set above.
bool setElementShaderParams(Element& e, const ShaderParams& params) {
    if (!e.renderable) return false;
    e.renderable->shaderParams[0] = params.v0;
    e.renderable->shaderParams[1] = params.v1;
    e.renderable->hasShaderParams = true;
    // The members above are written directly and not through a setter, so the version has to be
    // bumped here, after both vectors and the flag are in place.
    e.renderable->bumpVersion();
    return true;
}

// This and the two setters below return false for an element of another kind, and
// addColourSetter's strictCall then rejects with the text registered for that setter. Nothing is
// changed in that case.
bool setCircleColour(Element& e, const glm::vec4& c) {
    auto* circle = renderableOf<Orvek::Circle>(e, Type::Circle);
    if (circle) circle->setColor(c);
    return circle != nullptr;
}

bool setPanelColour(Element& e, const glm::vec4& c) {
    auto* panel = renderableOf<Orvek::Panel>(e, Type::Panel);
    if (panel) panel->setTintColor(c);
    return panel != nullptr;
}

bool setBoxColour(Element& e, const glm::vec4& c) {
    auto* box = renderableOf<Orvek::Box>(e, Type::Box);
    if (box) box->setColor(c);
    return box != nullptr;
}

// A handle of the element's renderable in the calling board's scope.
AsyncResult registerElementRenderable(std::uint32_t window, std::int32_t element) {
    const Orvek::UiProvider provider = Orvek::resolveUiProvider();
    if (!provider.registry) return AsyncResult::failure("");
    // A window that does not exist gets no interface made for it.
    if (!findWindow(window)) return AsyncResult::failure(WindowNotFound);
    // Elements are looked up only after the window is known to exist. Swapping the two checks
    // would bring back the case described above, an interface made for a window number a script
    // invented.
    Element* target = findElement(window, element);
    if (!target) return AsyncResult::failure(ElementNotFound);
    if (!target->renderable) return AsyncResult::failure(NoRenderable);
    // Passes the address of the element's smart pointer, not the bare renderable, so the null
    // check just above must stay in front of it.
    return AsyncResult::success(orvek_renderable_register(&target->renderable));
}

// The script's definition as plain strings and a number, ready to be moved into the queued task.
// `blend` is kept as an int and becomes a vkr::BlendMode in setShader.
struct ShaderDefinition {
    std::string vert;
    std::string frag;
    int blend = 0;
};

// {vert, frag, blend | blendMode}; both paths are needed (RangeError "Invalid shader
// definition" at once otherwise).
ShaderDefinition readShaderDefinition(const qjs::Value& definition) {
    if (!definition.truthy()) throwRangeError(definition.context(), InvalidShaderDefinition);
    // Gives an empty string for a missing or falsy key and for a definition that is not an object,
    // so the emptiness checks below cover all these cases.
    const auto path = [&](const char* key) {
        const qjs::Value value = definition.isObject() ? definition.get(key) : qjs::Value();
        return value.truthy() ? value.toString() : std::string();
    };
    ShaderDefinition out;
    out.vert = path("vert");
    if (out.vert.empty()) throwRangeError(definition.context(), InvalidShaderDefinition);
    out.frag = path("frag");
    if (out.frag.empty()) throwRangeError(definition.context(), InvalidShaderDefinition);
    // The definition is known to be an object here, since anything else gave an empty path and has
    // thrown. `blendMode` is consulted whenever `blend` is falsy, which includes 0: {blend: 0,
    // blendMode: 2} passes 2 on.
    qjs::Value blendValue = definition.get("blend");
    if (!blendValue.truthy()) blendValue = definition.get("blendMode");
    out.blend = readBlendMode(blendValue, 0);
    return out;
}

}  // namespace

// Resolves the provider on each call and keeps nothing. Null stands for no window provider or an
// unknown window, so callers test the result, and then its renderer, before use.
Orvek::Window* findWindow(std::uint32_t window) {
    const Orvek::UiProvider provider = Orvek::resolveUiProvider();
    return provider.windowProvider ? provider.windowProvider->getWindow(window) : nullptr;
}

// For use while the script's call is still running: it throws into that call, so it belongs before
// the queueing and not inside a task.
glm::vec4 requireColour(const qjs::Value& value) {
    glm::vec4 colour;
    if (!readColour(value, colour)) throwRangeError(value.context(), InvalidColourValue);
    return colour;
}

[[noreturn]] void throwRangeError(JSContext* ctx, const char* message) {
    // The message goes through "%s" so that a percent sign in it is not read as a format. This
    // call sets the pending error on the context, and the C++ exception after it only unwinds to
    // the binding layer, so the order matters.
    JS_ThrowRangeError(ctx, "%s", message);
    throw qjs::exception(ctx);
}

// Only the corners are checked. Centre and size are copied along, but fromRecord builds its box
// from the corners alone.
PirnUiAabb readBox(const qjs::Value& value) {
    const AABB box = value.as<AABB>();
    for (const Point& corner : {box.min, box.max}) {
        if (!std::isfinite(corner.x) || !std::isfinite(corner.y))
            throw std::runtime_error("Box corners must be finite numbers");
    }
    return toRecord(box);
}

PirnUiAabb toRecord(const AABB& box) {
    PirnUiAabb out{};
    out.min = {box.min.x, box.min.y};
    out.max = {box.max.x, box.max.y};
    out.centre = {box.centre.x, box.centre.y};
    out.size = {box.size.x, box.size.y};
    return out;
}

// Hands just min and max to bounds(), so the record's own centre and size have no influence on the
// result.
AABB fromRecord(const PirnUiAabb& record) {
    AABB box;
    box.bounds(record.min.x, record.min.y, record.max.x, record.max.y);
    return box;
}

// The bindings capture `s` as a bare pointer, so the Scripting object must outlive the functions
// registered here. They share one pattern: read and check script values first, then queue a task
// that finds the element again by its numbers.
void registerUiRenderBindings(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    qjs::Context& context = scripting.getContext();

    module.function("setTexture", [s](std::uint32_t window, std::int32_t element, std::string path) {
        // Queued directly and not through strictCall, because the rejection text is chosen by what
        // went wrong inside setTexture. An empty string from it means success.
        return s->enqueueAsyncProcessTask([window, element, path = std::move(path)] {
            Element* target = findElement(window, element);
            if (!target) return AsyncResult::failure(missingElementFailure(window, SetTextureFailed));
            std::string failure = setTexture(window, *target, path);
            return failure.empty() ? AsyncResult::success(true) : AsyncResult::failure(std::move(failure));
        });
    });
    module.function("clearTexture", [s](std::uint32_t window, std::int32_t element) {
        return softCall(*s, window, element, clearTextureOf);
    });
    module.function("setShader", [s](std::uint32_t window, std::int32_t element, qjs::Value definition) {
        // Read before queueing, so a definition lacking a path throws at once, while a file that
        // cannot be loaded rejects the promise later.
        ShaderDefinition shader = readShaderDefinition(definition);
        return strictCall(*s, window, element, InvalidShaderDefinition,
                          [window, shader = std::move(shader)](Orvek::UserInterface&, Element& e) {
                              return setShader(window, e, shader.vert, shader.frag, shader.blend);
                          });
    });
    module.function("clearShader", [s](std::uint32_t window, std::int32_t element) {
        return softCall(*s, window, element, clearShaderOf);
    });
    module.function("setGeometry", [s](std::uint32_t window, std::int32_t element, qjs::Value geometry) {
        // The geometry is converted into a local model first. If that throws, nothing has been
        // queued and the element keeps its mesh.
        vkr::Model model;
        applyGeometry(model, geometry);  // throws for geometry it refuses
        return strictCall(*s, window, element, NotMesh,
                          [model = std::move(model)](Orvek::UserInterface&, Element& e) mutable {
                              // The lambda is mutable so that the captured model can be moved out;
                              // a const capture would copy the vertex data.
                              return setMeshModel(e, std::move(model));
                          });
    });
    module.function("setShaderParams", [s](std::uint32_t window, qjs::Value object) {
        const ShaderParams params = readShaderParams(object);
        // Resolves true or false and does not reject for a missing window, unlike the element
        // version below.
        return s->enqueueAsyncProcessTask(
            [window, params] { return AsyncResult::success(setDefaultShaderParams(window, params)); });
    });
    module.function("setElementShaderParams", [s](std::uint32_t window, std::int32_t element, qjs::Value object) {
        const ShaderParams params = readShaderParams(object);
        return strictCall(*s, window, element, InvalidElementShaderParams,
                          [params](Orvek::UserInterface&, Element& e) { return setElementShaderParams(e, params); });
    });
    module.function("setSpriteFrame", [s](std::uint32_t window, std::int32_t element, std::int32_t frame) {
        return kindCall<Orvek::Sprite>(*s, window, element, Type::Sprite, NotSprite,
                                       [frame](Orvek::Sprite& sprite) { sprite.setFrame(frame); });
    });
    module.function("setPanelSlice", [s](std::uint32_t window, std::int32_t element, qjs::Value slice) {
        // The order is top, right, bottom, left, and setEdge receives it unchanged. For {top: 8,
        // left: -3} the edges are 8, 0, 0, 0.
        const std::array<std::uint32_t, 4> edges{readInset(slice, "top"), readInset(slice, "right"),
                                                 readInset(slice, "bottom"), readInset(slice, "left")};
        return kindCall<Orvek::Panel>(*s, window, element, Type::Panel, NotPanel, [edges](Orvek::Panel& panel) {
            panel.setEdge(edges[0], edges[1], edges[2], edges[3]);
        });
    });

    registerUiTextBindings(scripting, module);

    // Each pair of spellings shares one function, and the failure text names the kind that the
    // function tests for. The two must be changed together.
    addColourSetter(context, module, s, "setCircleColour", "setCircleColor", NotCircle, setCircleColour);
    addColourSetter(context, module, s, "setPanelColour", "setPanelColor", NotPanel, setPanelColour);
    addColourSetter(context, module, s, "setBoxColour", "setBoxColor", NotBox, setBoxColour);
    module.function("setCircleInset", [s](std::uint32_t window, std::int32_t element, double inset) {
        // Checked and narrowed to float here, so a NaN throws in the script's call and does not
        // end up in the circle's geometry. Start and end below do the same.
        const auto value = static_cast<float>(requireFinite(inset, "Circle inset"));
        return kindCall<Orvek::Circle>(*s, window, element, Type::Circle, NotCircle,
                                       [value](Orvek::Circle& circle) { circle.setInset(value); });
    });
    module.function("setCircleStart", [s](std::uint32_t window, std::int32_t element, double degrees) {
        const auto value = static_cast<float>(requireFinite(degrees, "Circle start"));
        return kindCall<Orvek::Circle>(*s, window, element, Type::Circle, NotCircle,
                                       [value](Orvek::Circle& circle) { circle.setStartDegrees(value); });
    });
    module.function("setCircleEnd", [s](std::uint32_t window, std::int32_t element, double degrees) {
        const auto value = static_cast<float>(requireFinite(degrees, "Circle end"));
        return kindCall<Orvek::Circle>(*s, window, element, Type::Circle, NotCircle,
                                       [value](Orvek::Circle& circle) { circle.setEndDegrees(value); });
    });
    module.function("setCircleResolution", [s](std::uint32_t window, std::int32_t element, double segments) {
        // Each segment adds vertices to a mesh with 16-bit indices: beyond the limit the
        // circle could not be built, so the number is refused rather than clamped.
        if (!(segments <= Orvek::Circle::MaxResolution)) throw std::runtime_error(CircleResolutionOutOfRange);
        // Safe to convert, as the value is bounded above by the check and negative numbers become
        // 0 before the cast. A fraction is cut off: 12.7 gives 12, and -5 gives 0.
        const auto value = segments > 0 ? static_cast<std::int32_t>(segments) : 0;
        return kindCall<Orvek::Circle>(*s, window, element, Type::Circle, NotCircle,
                                       [value](Orvek::Circle& circle) { circle.setResolution(value); });
    });
    module.function("setCircleRect", [s](std::uint32_t window, std::int32_t element, qjs::Value box) {
        const AABB rect = fromRecord(readBox(box));
        return kindCall<Orvek::Circle>(*s, window, element, Type::Circle, NotCircle,
                                       [rect](Orvek::Circle& circle) {
                                           // The flag is cleared in the same task that sets the
                                           // rectangle, so a rectangle chosen by the script goes
                                           // together with following the element's frame being
                                           // switched off.
                                           circle.followsElementFrame = false;
                                           circle.setRect(rect);
                                       });
    });
    module.function("getRenderable", [s](std::uint32_t window, std::int32_t element) {
        // On success the promise carries the handle from registerElementRenderable; on failure,
        // the text of the step that failed.
        return s->enqueueAsyncProcessTask([window, element] { return registerElementRenderable(window, element); });
    });
}

}  // namespace Module::UserInterfaceInternal
