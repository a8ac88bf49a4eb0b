// What an element draws: replacing its renderable, the kinds' properties, textures,
// shaders and shader parameters, and the two window-wide rendering options.
#include <array>
#include <memory>
#include <utility>

#include "compositor/Window.hpp"
#include "native/ExportAccess.hpp"
#include "native/InterfaceAccess.hpp"
#include "native/InterfaceExports.hpp"
#include "native/RecordConversions.hpp"
#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/MeshGeometry.hpp"
#include "renderables/Panel.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderer/Font.hpp"
#include "renderer/VulkanRenderer.hpp"

using namespace Orvek;
using namespace Orvek::InterfaceAccess;
using namespace Orvek::ExportedConversions;

namespace {

// Installs a renderable made by `make` on an element that exists; the element's other
// state is left alone.
template <typename Make>
int replaceRenderable(std::uint32_t window, int element, Make&& make) {
    return withElement(window, element, 0, [&](UiCall&, Element& e) {
        // The new renderable is fully built before the old one is let go, so if making it throws,
        // the element keeps what it had. Texture, shader, shader parameters and animations are
        // held by the renderable, not by the element, so none of them carry over to the new one.
        std::shared_ptr<Renderable> made = make();
        e.renderable = std::move(made);
        return 1;
    });
}

// Changes the element's renderable of kind `Kind`, then prepares it.
template <typename Kind, typename Change>
int changeKind(std::uint32_t window, int element, Change&& change) {
    return withElementRenderable<Kind>(window, element, 0, [&](UiCall&, Element&, Kind& kind) {
        change(kind);
        // Runs after the change so that whatever is prepared comes from the new value. Setters
        // that go through this helper therefore must not be rewritten to assign a property
        // directly and return, or the prepared state would lag behind it.
        kind.prepare();
        return 1;
    });
}

// Asks the window provider for a frame after a change. The provider is optional: without one the
// request is skipped and the calling function still reports success, as the change itself is
// already stored.
void requestRedraw(const UiCall& call) {
    if (call.provider.windowProvider) call.provider.windowProvider->requestFrame(call.windowId);
}

// The result can be null, so each caller tests it and reports failure before using it.
VulkanRenderer* rendererOf(const UiCall& call) { return ExportAccess::rendererOf(call.provider, call.windowId); }

}  // namespace

extern "C" {

int pirn_ui_set_shader_params(std::uint32_t window, PirnUiVec4 p0, PirnUiVec4 p1) {
    return ExportAccess::guarded(0, [&] {
        UiCall call;
        if (!enter(call, window)) return 0;
        VulkanRenderer* renderer = rendererOf(call);
        if (!renderer) return 0;
        // This pair is kept by the renderer as its default, apart from the pair that
        // pirn_ui_set_element_shader_params stores on a single renderable.
        renderer->set_default_shader_params(colourOf(p0), colourOf(p1));
        return 1;
    });
}

int pirn_ui_set_font_options(std::uint32_t window, const char* fontPath, int useMipmaps, int lightHinting) {
    return ExportAccess::guarded(0, [&] {
        UiCall call;
        if (!enter(call, window) || !fontPath) return 0;
        VulkanRenderer* renderer = rendererOf(call);
        // A missing renderer and a font that can't be obtained both end up as a null font, so the
        // one test below covers the two cases.
        vkr::Font* font = renderer ? renderer->ensure_font(fontPath) : nullptr;
        if (!font) return 0;
        // The options go to the font object, not to a text element, so they concern whatever text
        // uses that same object.
        font->setUseMipmapsForAtlas(useMipmaps != 0);
        font->setLightHinting(lightHinting != 0);
        return 1;
    });
}

int pirn_ui_set_renderable_none(std::uint32_t window, int element) {
    return replaceRenderable(window, element, [] { return std::make_shared<Renderable>(Renderable::Type::None); });
}

int pirn_ui_set_renderable_mesh(std::uint32_t window, int element) {
    // A mesh has no class of its own here: it is a plain Renderable tagged Mesh, which is why
    // pirn_ui_set_mesh_geometry tests the tag instead of asking the lookup for a derived type.
    return replaceRenderable(window, element, [] { return std::make_shared<Renderable>(Renderable::Type::Mesh); });
}

int pirn_ui_set_renderable_sprite(std::uint32_t window, int element) {
    return replaceRenderable(window, element, [] { return std::make_shared<Sprite>(); });
}

int pirn_ui_set_renderable_text(std::uint32_t window, int element) {
    return replaceRenderable(window, element, [] { return std::make_shared<Text>(); });
}

int pirn_ui_set_renderable_panel(std::uint32_t window, int element, int panelType) {
    // Only 1 and 2 select a special type. Any other number, such as 0, 7 or -1, falls back to
    // Stretched and does not fail.
    const Panel::Type type = panelType == 1 ? Panel::Type::Sliced
                             : panelType == 2 ? Panel::Type::Cover
                                              : Panel::Type::Stretched;
    return replaceRenderable(window, element, [&] { return std::make_shared<Panel>(type); });
}

int pirn_ui_set_renderable_box(std::uint32_t window, int element, const float* radii, const int* segments,
                               int hasInset, PirnUiVec4 colour, float inset, PirnUiAabb rect) {
    if (!radii || !segments) return 0;
    return replaceRenderable(window, element, [&] {
        // Four values are read from each array without a length to check against, so the caller
        // must supply at least four of each. They are copied here, and the caller's arrays are not
        // needed after the call.
        const std::array<float, 4> r{radii[0], radii[1], radii[2], radii[3]};
        const std::array<int, 4> s{segments[0], segments[1], segments[2], segments[3]};
        auto box = std::make_shared<Box>(boxOf(rect), r, s, colourOf(colour));
        // The inset must be in place before prepare, so that what is prepared already includes it.
        if (hasInset) box->setInset(inset);
        box->prepare();
        return box;
    });
}

int pirn_ui_set_renderable_circle(std::uint32_t window, int element, int resolution, int hasInset, int hasStart,
                                  int hasEnd, PirnUiVec4 colour, float inset, float startDegrees, float endDegrees,
                                  PirnUiAabb rect) {
    return replaceRenderable(window, element, [&] {
        auto circle = std::make_shared<Circle>(boxOf(rect), colourOf(colour), resolution);
        // A separate flag tells "not given" apart from a real 0. With hasStart 0 and startDegrees
        // 90, the 90 is ignored and the circle keeps its own starting value; with hasStart 1 and
        // startDegrees 0, the start is set to 0.
        if (hasInset) circle->setInset(inset);
        if (hasStart) circle->setStartDegrees(startDegrees);
        if (hasEnd) circle->setEndDegrees(endDegrees);
        return circle;
    });
}

int pirn_ui_set_renderable_polyline(std::uint32_t window, int element, int widthSpace, const PirnUiPolylinePoint* points,
                                    std::size_t count, float width, PirnUiVec4 colour) {
    // A null pointer is accepted only together with a count of 0, which gives a line without
    // points.
    if (!points && count > 0) return 0;
    return replaceRenderable(window, element, [&] {
        const auto space = widthSpace == 1 ? Polyline::WidthSpace::Screen : Polyline::WidthSpace::World;
        auto line = std::make_shared<Polyline>(width, colourOf(colour), space);
        // Points beyond Polyline::MaxPoints are dropped without an error. The count is cut before
        // the conversion, so at most that many points are read and the first ones are kept.
        line->setPoints(polylinePointsOf(points, std::min(count, Polyline::MaxPoints)));
        return line;
    });
}

int pirn_ui_set_renderable_particles(std::uint32_t window, int element, PirnUiParticleConfig config) {
    return replaceRenderable(window, element, [&] {
        auto emitter = std::make_shared<ParticleEmitter>(ParticleChannel::Overlay);
        // The configuration goes in before start, so the emitter begins with these settings and
        // not with its defaults. When config.start is 0 it is installed but left unstarted.
        emitter->setConfig(particleConfigOf(config));
        if (config.start) emitter->start();
        return emitter;
    });
}

int pirn_ui_set_box_colour(std::uint32_t window, int element, PirnUiVec4 colour) {
    return changeKind<Box>(window, element, [&](Box& b) { b.setColor(colourOf(colour)); });
}
int pirn_ui_set_circle_colour(std::uint32_t window, int element, PirnUiVec4 colour) {
    return changeKind<Circle>(window, element, [&](Circle& c) { c.setColor(colourOf(colour)); });
}
int pirn_ui_set_circle_inset(std::uint32_t window, int element, float inset) {
    return changeKind<Circle>(window, element, [&](Circle& c) { c.setInset(inset); });
}
int pirn_ui_set_circle_start(std::uint32_t window, int element, float degrees) {
    return changeKind<Circle>(window, element, [&](Circle& c) { c.setStartDegrees(degrees); });
}
int pirn_ui_set_circle_end(std::uint32_t window, int element, float degrees) {
    return changeKind<Circle>(window, element, [&](Circle& c) { c.setEndDegrees(degrees); });
}
int pirn_ui_set_circle_resolution(std::uint32_t window, int element, int resolution) {
    return changeKind<Circle>(window, element, [&](Circle& c) { c.setResolution(resolution); });
}
int pirn_ui_set_circle_rect(std::uint32_t window, int element, PirnUiAabb rect) {
    return changeKind<Circle>(window, element, [&](Circle& c) {
        // An explicit rectangle also clears followsElementFrame. No function here sets the flag
        // again, so going back means installing a new circle.
        c.followsElementFrame = false;
        c.setRect(boxOf(rect));
    });
}
int pirn_ui_set_panel_colour(std::uint32_t window, int element, PirnUiVec4 colour) {
    return changeKind<Panel>(window, element, [&](Panel& p) { p.setTintColor(colourOf(colour)); });
}
int pirn_ui_set_panel_slice(std::uint32_t window, int element, std::uint32_t top, std::uint32_t right,
                            std::uint32_t bottom, std::uint32_t left) {
    // All four edges have the same integer type, so the compiler can't notice a swapped pair. The
    // order top, right, bottom, left has to match in the declaration, here and in setEdge.
    return changeKind<Panel>(window, element, [&](Panel& p) { p.setEdge(top, right, bottom, left); });
}
int pirn_ui_set_panel_frame(std::uint32_t window, int element, PirnUiSpriteFrame frame) {
    // Replaces the whole list with one frame, so three calls leave one frame, the last. The sprite
    // version below appends instead.
    return changeKind<Panel>(window, element, [&](Panel& p) { p.frames.assign(1, panelFrameOf(frame)); });
}
int pirn_ui_add_sprite_frame(std::uint32_t window, int element, PirnUiSpriteFrame frame) {
    // Appends, so three calls on a new sprite add three frames in call order. There is no call
    // here to empty the list; installing a new sprite starts over.
    return changeKind<Sprite>(window, element, [&](Sprite& s) { s.frames.push_back(spriteFrameOf(frame)); });
}
int pirn_ui_set_sprite_frame(std::uint32_t window, int element, int frame) {
    return changeKind<Sprite>(window, element, [&](Sprite& s) { s.setFrame(frame); });
}

int pirn_ui_set_particle_visual(std::uint32_t window, int element, const char* texture,
                                const PirnUiParticleFrame* frames, std::size_t count, int frameMode, int frameRate) {
    if (!frames && count > 0) return 0;
    return withElementRenderable<ParticleEmitter>(window, element, 0, [&](UiCall&, Element&, ParticleEmitter& e) {
        // A null or empty name leaves the emitter's texture as it is, so frames can be changed on
        // their own.
        if (texture && *texture) e.setTextureAsset(texture);
        e.setFrames(particleFramesOf(frames, count), particleFrameModeOf(frameMode),
                    static_cast<std::uint32_t>(frameRate));
        return 1;
    });
}

int pirn_ui_set_mesh_geometry(std::uint32_t window, int element, const PirnUiVertex* vertices, std::size_t vertexCount,
                              const std::uint16_t* indices, std::size_t indexCount) {
    // Vertices are required even when vertexCount is 0, while indices may be null if indexCount is
    // 0. Failure is -1 throughout this function, also as the lookup's failure value below, and
    // must not be mixed with the 0 used elsewhere.
    if (!vertices || (!indices && indexCount > 0)) return -1;
    return withElementRenderable<Renderable>(window, element, -1, [&](UiCall&, Element&, Renderable& r) {
        // The lookup asked for the base class, so it accepts any kind; this test is what keeps
        // geometry off sprites, boxes and the rest.
        if (r.getType() != Renderable::Type::Mesh) return -1;
        // The caller's records are read in place as engine vertices, with no conversion.
        // PirnUiVertex and vkr::Vertex must therefore keep the same size, field order and field
        // types; a change to one needs the same change to the other.
        const auto* engineVertices = reinterpret_cast<const vkr::Vertex*>(vertices);
        return replaceMeshGeometry(r, engineVertices, vertexCount, indices, indexCount) ? 1 : -1;
    });
}

int pirn_ui_set_texture(std::uint32_t window, int element, const char* asset) {
    return ExportAccess::guarded(0, [&] {
        UiCall call;
        if (!enter(call, window) || !asset) return 0;
        VulkanRenderer* renderer = rendererOf(call);
        if (!renderer) return 0;
        // The lookup enters the interface a second time and passes its own call record as inner.
        // The outer one served to find the renderer, which is captured for use inside.
        return withElementRenderable<Renderable>(window, element, 0, [&](UiCall& inner, Element&, Renderable& r) {
            // Text is refused, so it keeps whatever it draws with.
            if (r.getType() == Renderable::Type::Text) return 0;
            // An emitter takes the asset name itself, while the other kinds get a pooled texture
            // from the renderer. The emitter test has to come first, or emitters would go down the
            // pooled path.
            if (auto* emitter = dynamic_cast<ParticleEmitter*>(&r)) {
                emitter->setTextureAsset(asset);
            } else if (!ExportAccess::applyPooledTexture(r, *renderer, asset)) {
                return 0;
            }
            // Reached only when the texture was accepted; a refused one returns earlier and asks
            // for no frame.
            requestRedraw(inner);
            return 1;
        });
    });
}

int pirn_ui_clear_texture(std::uint32_t window, int element) {
    return ExportAccess::guarded(0, [&] {
        UiCall call;
        // The renderer is only tested, not used: a window without one gives 0, as it does when
        // setting a texture.
        if (!enter(call, window) || !rendererOf(call)) return 0;
        return withElementRenderable<Renderable>(window, element, 0, [&](UiCall& inner, Element&, Renderable& r) {
            ExportAccess::clearTexture(r);
            requestRedraw(inner);
            return 1;
        });
    });
}

int pirn_ui_set_shader_paths(std::uint32_t window, int element, const char* vertexPath, const char* fragmentPath,
                             int blendMode) {
    return ExportAccess::guarded(0, [&] {
        UiCall call;
        if (!enter(call, window) || !vertexPath || !fragmentPath) return 0;
        VulkanRenderer* renderer = rendererOf(call);
        if (!renderer) return 0;
        return withElementRenderable<Renderable>(window, element, 0, [&](UiCall&, Element&, Renderable& r) {
            // Whether the shader could be applied decides the result, so a 0 may mean a failed
            // shader as well as a missing window, element or renderer.
            return ExportAccess::applyShader(r, *renderer, vertexPath, fragmentPath, blendMode) ? 1 : 0;
        });
    });
}

int pirn_ui_clear_shader(std::uint32_t window, int element) {
    return withElementRenderable<Renderable>(window, element, 0, [&](UiCall&, Element&, Renderable& r) {
        r.clearShader();
        return 1;
    });
}

int pirn_ui_set_element_shader_params(std::uint32_t window, int element, PirnUiVec4 p0, PirnUiVec4 p1) {
    return withElementRenderable<Renderable>(window, element, 0, [&](UiCall&, Element&, Renderable& r) {
        r.hasShaderParams = true;
        r.shaderParams[0] = colourOf(p0);
        r.shaderParams[1] = colourOf(p1);
        // Comes after the flag and both vectors, so anything that compares versions finds the
        // complete new values.
        r.bumpVersion();
        return 1;
    });
}
}
