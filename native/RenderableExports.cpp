// The common, transform, shader, texture and text functions of the `orvek_renderable_*`
// family (see native/RenderableExports.hpp).
#include "native/RenderableExports.hpp"

#include <algorithm>

#include "native/ExportAccess.hpp"
#include "native/RecordConversions.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/RenderableOperations.hpp"
#include "renderables/Text.hpp"
#include "renderables/TextQueries.hpp"
#include "renderer/VulkanRenderer.hpp"

using namespace Orvek;
using namespace Orvek::ExportedConversions;
using ExportAccess::withRenderable;

namespace {

// A text change that rebuilds the text so its geometry and bounds are current.
template <typename Change>
int changeText(std::uint32_t handle, Change&& change) {
    // The 0 is what the caller gets when the handle yields no Text, so the change never runs on
    // another kind of renderable.
    return withRenderable<Text>(handle, 0, [&](Text& text) {
        change(text);
        // Has to follow the change: run before it, the rebuild would work from the old values.
        text.prepare();
        return 1;
    });
}

}  // namespace

extern "C" {

// Any non-zero integer enables the renderable: 2 and -1 both store true, and only 0 stores false.
int orvek_renderable_set_enabled(std::uint32_t handle, int enabled) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        r.enabled = enabled != 0;
        return 1;
    });
}

int orvek_renderable_set_layer(std::uint32_t handle, int layer) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        r.layer = layer;
        return 1;
    });
}

// The offset is a plain field, written here and read back by the getter, whereas scale goes
// through the renderable's own setScale and getScale.
int orvek_renderable_set_offset(std::uint32_t handle, PirnUiPoint offset) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        r.offset = pointOf(offset);
        return 1;
    });
}

int orvek_renderable_get_offset(std::uint32_t handle, PirnUiPoint* out) {
    // A null out is refused before the handle is looked up. When the lookup itself fails, the
    // caller's record keeps its old contents.
    if (!out) return 0;
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        *out = recordOf(r.offset);
        return 1;
    });
}

int orvek_renderable_set_scale(std::uint32_t handle, PirnUiPoint scale) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        r.setScale(pointOf(scale));
        return 1;
    });
}

int orvek_renderable_get_scale(std::uint32_t handle, PirnUiPoint* out) {
    if (!out) return 0;
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        *out = recordOf(r.getScale());
        return 1;
    });
}

// Reading the bounds is not a passive query: it prepares the renderable first, so the call can do
// rebuild work on an object the caller only meant to inspect.
int orvek_renderable_get_bounds(std::uint32_t handle, PirnUiAabb* out) {
    if (!out) return 0;
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        // Without this the box could still describe the state before the latest setters, since
        // several of them store a value and leave preparation to later.
        r.prepare();
        writeBox(*out, r.getLocalBoundsAABB());
        return 1;
    });
}

// Gives the extent of the same local box as the bounds getter, without its position: a box placed
// at 5, 5 and measuring 20 by 10 yields 20 and 10.
int orvek_renderable_get_size(std::uint32_t handle, PirnUiPoint* out) {
    if (!out) return 0;
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        r.prepare();
        *out = recordOf(r.getLocalBoundsAABB().size);
        return 1;
    });
}

// Both vectors are replaced together, so a caller changing one must pass the current value of the
// other as well.
int orvek_renderable_set_shader_params(std::uint32_t handle, PirnUiVec4 p0, PirnUiVec4 p1) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        // The flag is what tells parameters that were set to zero from parameters that were never
        // set, because the clearing function also leaves zeros in both vectors.
        r.hasShaderParams = true;
        r.bumpVersion();
        r.shaderParams[0] = colourOf(p0);
        r.shaderParams[1] = colourOf(p1);
        return 1;
    });
}

int orvek_renderable_clear_shader_params(std::uint32_t handle) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        // Setting and clearing both bump the version, so a change in either direction can be
        // noticed by comparing versions.
        r.bumpVersion();
        r.hasShaderParams = false;
        r.shaderParams[0] = glm::vec4(0.0f);
        r.shaderParams[1] = glm::vec4(0.0f);
        return 1;
    });
}

int orvek_renderable_set_shader_paths(std::uint32_t handle, std::uint32_t window, const char* vertexPath,
                                      const char* fragmentPath, int blendMode) {
    // Both shader stages have to be named; a call with just one path is refused and leaves the
    // current shader in place.
    if (!vertexPath || !fragmentPath) return 0;
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        // The renderer is looked up afresh on each call from the window the caller names, and
        // nothing here stores it. A failed lookup ends in 0, because the && below stops before the
        // null pointer is dereferenced.
        VulkanRenderer* renderer = ExportAccess::rendererOf(resolveUiProvider(), window);
        return renderer && ExportAccess::applyShader(r, *renderer, vertexPath, fragmentPath, blendMode) ? 1 : 0;
    });
}

int orvek_renderable_clear_shader(std::uint32_t handle) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        r.clearShader();
        return 1;
    });
}

// Works in one of three ways depending on the kind of renderable: text is refused, a particle
// emitter is handed the asset path, and every other kind gets a pooled texture from the window's
// renderer.
int orvek_renderable_set_texture(std::uint32_t handle, std::uint32_t window, const char* assetPath) {
    if (!assetPath) return 0;
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        if (r.getType() == Renderable::Type::Text) return 0;
        // This branch returns before the renderer lookup, so for an emitter the window argument
        // plays no part and the call can succeed even if that window has no renderer.
        if (r.getType() == Renderable::Type::ParticleEmitter) {
            // The cast checks that the object really has the class its type tag claims; a mismatch
            // gives null and the call fails instead of using the wrong type.
            auto* emitter = dynamic_cast<ParticleEmitter*>(&r);
            if (!emitter) return 0;
            emitter->setTextureAsset(assetPath);
            return 1;
        }
        VulkanRenderer* renderer = ExportAccess::rendererOf(resolveUiProvider(), window);
        return renderer && ExportAccess::applyPooledTexture(r, *renderer, assetPath) ? 1 : 0;
    });
}

int orvek_renderable_clear_texture(std::uint32_t handle) {
    return withRenderable<Renderable>(handle, 0, [&](Renderable& r) {
        ExportAccess::clearTexture(r);
        return 1;
    });
}

int orvek_renderable_set_text_string(std::uint32_t handle, const char* utf8) {
    if (!utf8) return 0;
    // The result is setText's own, so 1 needs both a Text under the handle and a string that
    // setText accepted.
    return withRenderable<Text>(handle, 0, [&](Text& t) { return RenderableOps::setText(t, utf8) ? 1 : 0; });
}

int orvek_renderable_set_text_size(std::uint32_t handle, std::uint32_t size) {
    return changeText(handle, [&](Text& t) { t.setCharacterSize(size); });
}

int orvek_renderable_set_text_colour(std::uint32_t handle, PirnUiVec4 colour) {
    return withRenderable<Text>(handle, 0,
                                [&](Text& t) { return RenderableOps::setTextColour(t, colourOf(colour)) ? 1 : 0; });
}

// Does its own prepare() rather than going through changeText, because changeText reports success
// whatever the change did, and this change can fail at the renderer or at the font.
int orvek_renderable_set_text_font(std::uint32_t handle, std::uint32_t window, const char* font) {
    if (!font) return 0;
    return withRenderable<Text>(handle, 0, [&](Text& t) {
        VulkanRenderer* renderer = ExportAccess::rendererOf(resolveUiProvider(), window);
        if (!renderer) return 0;
        // Names come from scripts as well as plug-ins: the mounted tree and system fonts only.
        std::shared_ptr<vkr::Font> loaded = renderer->share_font(font, false);
        // Both failure checks come before setFont, so a font that can't be loaded leaves the text
        // with its present font and layout.
        if (!loaded) return 0;
        t.setFont(loaded);
        t.prepare();
        return 1;
    });
}

int orvek_renderable_set_text_justify(std::uint32_t handle, int justify) {
    // The caller's integer passes through mapped before the cast, so the enum is not built
    // straight from a raw argument. The vertical alignment, layout mode and metrics basis setters
    // do the same.
    return changeText(handle, [&](Text& t) { t.setJustify(static_cast<Text::Justify>(mapped(justify, 2))); });
}

int orvek_renderable_set_text_vertical_align(std::uint32_t handle, int align) {
    return changeText(handle,
                      [&](Text& t) { t.setVerticalAlign(static_cast<Text::VerticalAlign>(mapped(align, 2))); });
}

int orvek_renderable_set_text_layout_mode(std::uint32_t handle, int mode) {
    return changeText(handle, [&](Text& t) { t.setLayoutMode(static_cast<Text::LayoutMode>(mapped(mode, 2))); });
}

int orvek_renderable_set_text_metrics_basis(std::uint32_t handle, int basis) {
    // Goes to withRenderable directly, so unlike the neighbouring layout setters it does not call
    // prepare() here.
    return withRenderable<Text>(handle, 0, [&](Text& t) {
        t.setMetricsBasis(static_cast<Text::MetricsBasis>(mapped(basis, 1)));
        return 1;
    });
}

int orvek_renderable_set_text_letter_spacing(std::uint32_t handle, float spacing) {
    return changeText(handle, [&](Text& t) { t.setLetterSpacing(spacing); });
}

int orvek_renderable_set_text_line_spacing(std::uint32_t handle, float spacing) {
    return changeText(handle, [&](Text& t) { t.setLineSpacing(spacing); });
}

// Gives the text a layout box and rebuilds it at once; the matching clear function removes the box
// and rebuilds in the same way.
int orvek_renderable_set_text_aabb(std::uint32_t handle, PirnUiAabb box) {
    return changeText(handle, [&](Text& t) { t.setLayoutBounds(boxOf(box)); });
}

int orvek_renderable_clear_text_aabb(std::uint32_t handle) {
    return changeText(handle, [&](Text& t) { t.clearLayoutBounds(); });
}

int orvek_renderable_add_text_colour_area(std::uint32_t handle, std::size_t start, std::size_t end, PirnUiVec4 colour,
                                          std::uint32_t* outAreaId) {
    if (!outAreaId) return 0;
    return withRenderable<Text>(handle, 0, [&](Text& t) {
        const std::uint32_t id = t.addColourArea(start, end, colourOf(colour));
        // Id 0 is reserved for failure. The caller's variable is written only after this check, so
        // a refused range leaves it as it was, and a stored id can later be passed to the delete
        // function.
        if (id == 0) return 0;
        *outAreaId = id;
        return 1;
    });
}

int orvek_renderable_delete_text_colour_area(std::uint32_t handle, std::uint32_t areaId) {
    // Returns 0 both for a handle without a Text and for an area id that deleteColourArea does not
    // accept, so the caller can't tell the two apart.
    return withRenderable<Text>(handle, 0, [&](Text& t) { return t.deleteColourArea(areaId) ? 1 : 0; });
}

int orvek_renderable_list_text_colour_areas(std::uint32_t handle, PirnUiTextColourArea* out, std::size_t capacity,
                                            std::size_t* outCount) {
    // A null array is allowed only with capacity 0: null with 0 passes, null with 4 is refused.
    // The count pointer is required in either case.
    if (!outCount || (capacity > 0 && !out)) return 0;
    return withRenderable<Text>(handle, 0, [&](Text& t) {
        copyColourAreas(t, out, capacity, *outCount);
        return 1;
    });
}

int orvek_renderable_measure_text(std::uint32_t handle, PirnUiTextMetrics* out) {
    if (!out) return 0;
    return withRenderable<Text>(handle, 0, [&](Text& t) {
        // The measurement goes into a local first, so a failed one never leaves a half-written
        // record with the caller.
        TextMeasure measure;
        if (!measureText(t, measure)) return 0;
        *out = PirnUiTextMetrics{recordOf(measure.size), measure.lineAdvance, measure.lineCount};
        return 1;
    });
}
}
