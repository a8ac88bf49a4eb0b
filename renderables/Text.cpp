/*
 * Lays a string out in glyph quads taken from a font's atlas and hands the mesh to the
 * renderable's model. Setters compare, store and raise a rebuild flag; prepare() does the work
 * when that flag is up or the font's image id has moved, builds into private buffers and swaps
 * them in through publish(). Colour changes avoid layout by rewriting the colours of the mesh in
 * place. The text listens to the atlas of one font at one character size, so both setters must
 * move that registration, and the destructor must end it.
 */
#include "renderables/Text.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/Debug.hpp"
#include "renderer/Font.hpp"

namespace Orvek {
namespace {

const AABB EmptyBox(0.0f, 0.0f, 0.0f, 0.0f);

// `userData` is the text that registered itself, held as a plain pointer; the listener must be
// gone before the text is.
void Text_onAtlasChanged(void* userData, const std::string&, vk::Texture&) {
    if (userData != nullptr) static_cast<Text*>(userData)->onAtlasChanged();
}

bool sameFloat(float a, float b) { return a == b; }  // a NaN always differs

bool sameCorners(const AABB& a, const AABB& b) {
    return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
}

}  // namespace

Text::Text() : Renderable(Type::Text) {}

Text::Text(const std::string& value, std::shared_ptr<vkr::Font> typeface, unsigned size)
    : Renderable(Type::Text), string(value), font(std::move(typeface)), characterSize(size), requiresRebuild(true) {}

Text::~Text() {
    if (font && atlasListenerRegistered) font->removeAtlasListener(characterSize, this);
}

// For changes that move or replace glyphs; the work waits for the next prepare(), so several
// setters in a row cost one layout.
void Text::changed() {
    ++contentVersion;
    requiresRebuild = true;
}

void Text::recolourUnlessPending() {
    // A pending rebuild writes the colours itself, and until then the mesh may not match the
    // string.
    if (requiresRebuild) return;
    refreshVertexColorsWithEffectiveOpacity();
    appliedOpacity = -1.0f;
}

bool Text::hasLiveFont() const { return font && font->isPoolAlive(); }

void Text::setString(const std::string& value) {
    if (value == string) return;
    string = value;
    changed();
    Debug::stream(Debug::Text) << "[text-set] this=" << static_cast<const void*>(this) << " chars=" << string.size()
                               << "\n"
                               << std::flush;
}

void Text::setFont(const std::shared_ptr<vkr::Font>& value) {
    if (value == font) return;
    // The old listener must go while `font` still names the old font; afterwards the removal would
    // reach the new one. With a null font none is added, and prepare() returns at once with the
    // last mesh still in place.
    if (font && atlasListenerRegistered) {
        font->removeAtlasListener(characterSize, this);
        atlasListenerRegistered = false;
    }
    ++contentVersion;
    font = value;
    requiresRebuild = true;
    if (font) {
        font->addAtlasListener(characterSize, Text_onAtlasChanged, this);
        atlasListenerRegistered = true;
    }
}

void Text::setCharacterSize(unsigned value) {
    if (value == characterSize) return;
    if (!font) {
        characterSize = value;
        changed();
        return;
    }
    // Listeners are kept by size, so this one is removed under the old size before the field
    // changes.
    if (atlasListenerRegistered) font->removeAtlasListener(characterSize, this);
    characterSize = value;
    changed();
    font->addAtlasListener(characterSize, Text_onAtlasChanged, this);
    atlasListenerRegistered = true;
}

void Text::setStyle(unsigned value) {
    if (value == style) return;
    style = value;
    changed();
}

void Text::setFillColor(const glm::vec4& value) {
    if (sameColour(value, fillColour)) return;
    fillColour = value;
    ++contentVersion;
    recolourUnlessPending();
}

void Text::setRequiresRebuild(bool value) {
    // False is ignored: a pending rebuild cannot be called off from here.
    if (value) changed();
}

void Text::setJustify(const Justify& value) {
    if (value == justify) return;
    justify = value;
    changed();
}

void Text::setVerticalAlign(const VerticalAlign& value) {
    if (value == verticalAlign) return;
    verticalAlign = value;
    changed();
}

void Text::setLayoutMode(LayoutMode value) {
    if (value == layoutMode) return;
    layoutMode = value;
    changed();
}

void Text::setMetricsBasis(MetricsBasis value) {
    if (value == metricsBasis) return;
    metricsBasis = value;
    ++contentVersion;
}

void Text::setLetterSpacing(float value) {
    if (sameFloat(value, letterSpacing)) return;
    letterSpacing = value;
    changed();
}

void Text::setLineSpacing(float value) {
    if (sameFloat(value, lineSpacing)) return;
    lineSpacing = value;
    changed();
}

void Text::storeBox(bool& has, AABB& stored, const AABB& box) {
    // An interface that passes the same box again causes no rebuild; a box set after none does,
    // even when its corners equal the stale ones.
    if (has && sameCorners(stored, box)) return;
    stored = box;
    has = true;
    changed();
}

void Text::dropBox(bool& has) {
    if (!has) return;
    has = false;
    changed();
}

void Text::setLayoutBounds(const AABB& box) { storeBox(hasLayoutBounds, layoutBounds, box); }
void Text::clearLayoutBounds() { dropBox(hasLayoutBounds); }
void Text::onElementBoundsChanged(const AABB& box) { storeBox(hasFillLayoutBounds, fillLayoutBounds, box); }
void Text::clearFillLayoutBounds() { dropBox(hasFillLayoutBounds); }

std::uint32_t Text::addColourArea(unsigned long begin, unsigned long end, const glm::vec4& colour) {
    // The range is half-open, so 5 to 5 holds no character: it is refused with 0 and nothing
    // changes.
    if (begin >= end) return 0;
    const std::uint32_t id = nextColourAreaId++;
    colourAreas.push_back({id, begin, end, colour});
    ++contentVersion;
    recolourUnlessPending();
    return id;
}

bool Text::deleteColourArea(unsigned id) {
    auto found = std::find_if(colourAreas.begin(), colourAreas.end(), [id](const ColourArea& a) { return a.id == id; });
    if (found == colourAreas.end()) return false;
    colourAreas.erase(found);
    ++contentVersion;
    recolourUnlessPending();
    return true;
}

glm::vec4 Text::getCharacterColour(unsigned long index) const {
    // Newest area first, so later ones cover earlier ones: with 0 to 10 red and then 3 to 5 blue,
    // character 4 is blue, 5 is red and 10 has the fill colour.
    for (auto area = colourAreas.rbegin(); area != colourAreas.rend(); ++area)
        if (area->begin <= index && index < area->end) return area->colour;
    return fillColour;
}

void Text::onAtlasChanged() { changed(); }

AABB Text::getContentAlignmentBoundsAABB() const {
    return metricsBasis == MetricsBasis::Ink ? inkBox : metricsBox;
}

// The element's box goes before the layout bounds, even when its width is 0; wraps() then reads 0
// as no wrapping.
float Text::wrapWidth() const {
    if (hasFillLayoutBounds) return fillLayoutBounds.size.x;
    if (hasLayoutBounds) return layoutBounds.size.x;
    return 0.0f;
}

bool Text::wraps() const { return layoutMode != LayoutMode::None && wrapWidth() > 0.0f; }

Point Text::findCharacterPos(unsigned long index) const {
    if (!font) return Point(0.0f, 0.0f);
    // Metrics, wrapping and justification are given just as prepare() gives them to the layout, or
    // the caret would drift from the drawn glyphs.
    const TextMetrics metrics = deriveTextMetrics(*font, characterSize, style, letterSpacing, lineSpacing);
    const FontGlyphSource source(*font, characterSize, metrics.bold);
    return caretPosition(string, source, metrics, wraps(), wrapWidth(), layoutMode == LayoutMode::Justified, index);
}

std::size_t Text::findCharacterAt(const Point& point) const {
    if (!font) return 0;
    const TextMetrics metrics = deriveTextMetrics(*font, characterSize, style, letterSpacing, lineSpacing);
    const FontGlyphSource source(*font, characterSize, metrics.bold);
    std::vector<Point> carets;
    caretPositions(string, source, metrics, wraps(), wrapWidth(), layoutMode == LayoutMode::Justified, carets);
    return nearestCaret(carets, metrics.lineAdvance, point);
}

float Text::getLineAdvance() const {
    if (!font) return 0.0f;
    return deriveTextMetrics(*font, characterSize, style, letterSpacing, lineSpacing).lineAdvance;
}

void Text::refreshVertexColorsWithEffectiveOpacity() {
    vkr::Model& model = getModel();
    const float opacityFactor = effectiveOpacity();
    for (std::size_t i = 0; i < model.vertices.size(); ++i) {
        glm::vec4 colour = fillColour;
        // The bound is checked because the character list belongs to the last build, while the
        // model may still hold an older mesh that publish() could not replace. Line quads carry
        // NoCharacter and take the fill colour.
        if (i < vertexCharacterIndex.size() && vertexCharacterIndex[i] != NoCharacter)
            colour = getCharacterColour(vertexCharacterIndex[i]);
        colour.a *= opacityFactor;
        model.vertices[i].colour = colour;
    }
    model.cacheInvalid = true;
}

void Text::applyAnimationDerived(const Animation::KeyFrame& frame) {
    if (frame.has(Animation::Colour)) setFillColor(frame.colour);
    if (frame.has(Animation::ShaderParams)) {
        hasShaderParams = true;
        shaderParams[0] = frame.shaderParams[0];
        shaderParams[1] = frame.shaderParams[1];
        bumpVersion();
    }
    if (frame.has(Animation::Opacity)) refreshVertexColorsWithEffectiveOpacity();
}

void Text::writeGlyphQuad(vkr::Vertex* v, const TextPlacement& p, float s, float opacityFactor,
                          const glm::vec2& perPixel) {
    glm::vec4 colour = colourAreas.empty() ? fillColour : getCharacterColour(p.index);
    colour.a *= opacityFactor;
    const AABB& b = p.glyph->bounds;
    const AABB& t = p.glyph->textureRect;
    // Quad and texture rectangle both grow by one pixel on each side, so the glyph keeps its place
    // and scale.
    const float left = b.min.x - 1.0f, top = b.min.y - 1.0f, right = b.max.x + 1.0f, bottom = b.max.y + 1.0f;
    const float u0 = t.min.x - 1.0f, v0 = t.min.y - 1.0f, u1 = t.max.x + 1.0f, v1 = t.max.y + 1.0f;
    // Shear moves an edge sideways by its height times -s: with s 0.2 a top at -10 goes 2 to the
    // right and a bottom at 5 goes 1 to the left.
    const float x = p.position.x, y = p.position.y;
    // Written field by field into place: building each vertex as a temporary first costs
    // more than the rest of the quad.
    v[0].position = glm::vec3(x + left - s * top, y + top, 0.0f);
    v[1].position = glm::vec3(x + right - s * top, y + top, 0.0f);
    v[2].position = glm::vec3(x + right - s * bottom, y + bottom, 0.0f);
    v[3].position = glm::vec3(x + left - s * bottom, y + bottom, 0.0f);
    v[0].texCoord = glm::vec2(u0, v0) * perPixel;
    v[1].texCoord = glm::vec2(u1, v0) * perPixel;
    v[2].texCoord = glm::vec2(u1, v1) * perPixel;
    v[3].texCoord = glm::vec2(u0, v1) * perPixel;
    for (int k = 0; k < 4; ++k) v[k].colour = colour;
}

void Text::writeLineQuad(vkr::Vertex* v, float length, float top, float bottom, float opacityFactor) {
    glm::vec4 colour = fillColour;
    colour.a *= opacityFactor;
    v[0].position = glm::vec3(0.0f, top, 0.0f);
    v[1].position = glm::vec3(length, top, 0.0f);
    v[2].position = glm::vec3(length, bottom, 0.0f);
    v[3].position = glm::vec3(0.0f, bottom, 0.0f);
    for (int k = 0; k < 4; ++k) {
        v[k].colour = colour;
        v[k].texCoord = glm::vec2(0.0f, 0.0f);  // the atlas's white square
    }
}

// Moves the built mesh so that the chosen edge or centre of the box lies at 0: a box from 0 to
// 100, centred, shifts by 50 and runs from -50 to 50. Other settings leave their axis alone. It
// must run once per build, after both boxes are known and before publish() swaps the vertices
// away.
void Text::anchor() {
    const AABB& box = metricsBasis == MetricsBasis::Ink ? inkBox : metricsBox;
    float ox = 0.0f, oy = 0.0f;
    if (justify == Justify::Centre) ox = box.centre.x;
    else if (justify == Justify::Right) ox = box.max.x;
    if (verticalAlign == VerticalAlign::Top) oy = box.min.y;
    else if (verticalAlign == VerticalAlign::Middle) oy = box.centre.y;
    else if (verticalAlign == VerticalAlign::Bottom) oy = box.max.y;
    // Written so that a NaN offset also moves (and so shows up) rather than passing silently.
    if (ox == 0.0f && oy == 0.0f) return;
    for (vkr::Vertex& v : building.vertices) {
        v.position.x -= ox;
        v.position.y -= oy;
    }
    const Point offset(ox, oy);
    // Both boxes move with the vertices, whichever one was chosen, so the bounds read later still
    // fit the mesh.
    metricsBox = AABB(metricsBox.min - offset, metricsBox.max - offset);
    inkBox = AABB(inkBox.min - offset, inkBox.max - offset);
}

bool Text::publish() {
    const bool published = tryUpdateModel([this](vkr::Model& target) {
        // Sizes are compared before the swap, while `target` still holds the old mesh; only a new
        // size asks for the cache to be destroyed.
        const bool resized = target.vertices.size() != building.vertices.size() ||
                             target.indices.size() != building.indices.size();
        // Swapped, not moved: the old storage comes back for the next rebuild.
        target.vertices.swap(building.vertices);
        target.indices.swap(building.indices);
        target.cacheInvalid = true;
        target.indexCacheInvalid = true;
        if (resized) target.cacheDestroy = true;
    });
    if (published) {
        ++contentVersion;
        appliedOpacity = -1.0f;
    } else {
        // prepare() has already cleared the flag and stored the image id, so without this a
        // refused mesh would not be tried again.
        requiresRebuild = true;
    }
    return published;
}

void Text::trace(std::uint64_t imageBefore, std::size_t vertices, bool published) const {
    const bool text = Debug::is_channel_enabled(Debug::Text), ui = Debug::is_channel_enabled(Debug::UiTrace);
    if (!text && !ui) return;
    const float opacityFactor = effectiveOpacity();
    const std::uint64_t imageAfter = font ? font->getImageCacheId(characterSize) : 0;
    // Lengths and counts only: the string itself may be a password.
    if (text)
        Debug::stream(Debug::Text) << "[text-publish] this=" << static_cast<const void*>(this)
                                   << " chars=" << string.size() << " verts=" << vertices << " opacity=" << opacityFactor
                                   << " alpha=" << fillColour.a * opacityFactor << " charSize=" << characterSize
                                   << " img=" << imageAfter << " published=" << (published ? 1 : 0) << "\n"
                                   << std::flush;
    if (ui)
        Debug::stream(Debug::UiTrace) << "[ui-trace:text-publish] this=" << static_cast<const void*>(this)
                                      << " chars=" << string.size() << " verts=" << vertices
                                      << " opacity=" << opacityFactor << " alpha=" << fillColour.a * opacityFactor
                                      << " charSize=" << characterSize << " imgBefore=" << imageBefore
                                      << " imgAfter=" << imageAfter << " atlas=" << atlasSize.x << "x" << atlasSize.y
                                      << " model=" << static_cast<const void*>(&const_cast<Text*>(this)->getModel())
                                      << " published=" << (published ? 1 : 0) << " rebuild=" << (requiresRebuild ? 1 : 0)
                                      << "\n"
                                      << std::flush;
}

void Text::prepare() {
    if (!font) return;
    if (!atlasListenerRegistered) {
        font->addAtlasListener(characterSize, Text_onAtlasChanged, this);
        atlasListenerRegistered = true;
    }
    // Read before the layout: if adding glyphs changes the id, the stored one is behind and the
    // next call builds again.
    const std::uint64_t imageId = font->getImageCacheId(characterSize);
    if (!requiresRebuild && imageId == lastImageCacheId) return;
    // Cleared before the layout, not after it, so that an atlas change reported while glyphs are
    // fetched raises the flag again and is not lost.
    requiresRebuild = false;
    metricsBox = EmptyBox;
    inkBox = EmptyBox;
    // The building buffers keep their size from earlier builds: a mesh of the same size
    // overwrites every element, so only a change of size touches the rest.
    const auto drop = [this] {
        building.vertices.clear();
        building.indices.clear();
        vertexCharacterIndex.clear();
    };

    // An empty text still publishes, so the old glyphs leave the screen; it counts as one line.
    if (string.empty()) {
        drop();
        lineCount = 1;
        lastImageCacheId = imageId;
        trace(imageId, 0, publish());
        return;
    }

    const TextMetrics metrics = deriveTextMetrics(*font, characterSize, style, letterSpacing, lineSpacing);
    const FontGlyphSource source(*font, characterSize, metrics.bold);
    layoutText(string, source, metrics, wraps(), wrapWidth(), layoutMode == LayoutMode::Justified, layout,
               layoutScratch);
    lineCount = layout.lineCount;
    metricsBox = layout.metricsBox;

    // Every glyph is in the atlas now: its texture can be had before the quads are written,
    // so they get normalised texture coordinates at once.
    vk::Texture* atlas = font->getTexture(characterSize);
    if (atlas == nullptr) {
        // Nothing is published: the model keeps its last mesh and the raised flag makes the next
        // call try again.
        requiresRebuild = true;
        drop();
        return;
    }
    const Point size = atlas->getSize();
    // Atlas sides are powers of two: multiplying by the reciprocal divides exactly.
    const glm::vec2 perPixel(size.x > 0.0f ? 1.0f / size.x : 0.0f, size.y > 0.0f ? 1.0f / size.y : 0.0f);

    const float opacityFactor = effectiveOpacity();
    const float halfThickness = metrics.thickness / 2.0f;
    const float roundedThickness = std::floor(metrics.thickness + 0.5f);
    // Indices are 16-bit and a quad has four vertices, so at most 65536 / 4 = 16384 quads can be
    // addressed; MaxQuads must not exceed that. Placements past it are not drawn.
    const std::size_t quads = std::min(layout.placements.size(), MaxQuads);
    building.vertices.resize(quads * 4);
    vertexCharacterIndex.resize(quads * 4);
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    for (std::size_t q = 0; q < quads; ++q) {
        const TextPlacement& p = layout.placements[q];
        vkr::Vertex* v = &building.vertices[q * 4];
        std::size_t* character = &vertexCharacterIndex[q * 4];
        if (p.kind == TextPlacement::Kind::Glyph) {
            writeGlyphQuad(v, p, metrics.italicShear, opacityFactor, perPixel);
            character[0] = character[1] = character[2] = character[3] = p.index;
        } else {
            const float offset =
                p.kind == TextPlacement::Kind::Underline ? metrics.underlineOffset : metrics.strikeOffset;
            // Top and thickness are rounded apart so that both edges fall on whole units: with y
            // 20, offset 2.3 and thickness 1.4 the top is floor(22.1) = 22, the bottom 22 + 1 =
            // 23.
            const float top = std::floor(p.position.y + offset - halfThickness + 0.5f);
            writeLineQuad(v, p.length, top, top + roundedThickness, opacityFactor);
            character[0] = character[1] = character[2] = character[3] = NoCharacter;
        }
        // The box starts from the first vertex; from 0 it would take in the origin, so ink from 5
        // to 20 would read as 0 to 20.
        if (q == 0) {
            minX = maxX = v[0].position.x;
            minY = maxY = v[0].position.y;
        }
        for (int k = 0; k < 4; ++k) {
            minX = std::min(minX, v[k].position.x);
            maxX = std::max(maxX, v[k].position.x);
            minY = std::min(minY, v[k].position.y);
            maxY = std::max(maxY, v[k].position.y);
        }
    }
    if (quads > 0) inkBox = AABB(minX, minY, maxX, maxY);
    building.indices.resize(quads * 6);
    for (std::size_t q = 0; q < quads; ++q) {
        const auto b = static_cast<std::uint16_t>(q * 4);
        std::uint16_t* out = &building.indices[q * 6];
        // Two triangles share the diagonal from corner 1 to corner 3: quad 2 has base 8 and gives
        // 8, 9, 11, 11, 9, 10.
        out[0] = b;
        out[1] = static_cast<std::uint16_t>(b + 1);
        out[2] = static_cast<std::uint16_t>(b + 3);
        out[3] = static_cast<std::uint16_t>(b + 3);
        out[4] = static_cast<std::uint16_t>(b + 1);
        out[5] = static_cast<std::uint16_t>(b + 2);
    }

    // The texture coordinates were scaled by this atlas's size, so the texture is set along with
    // the mesh that uses it.
    setTexture(atlas);
    atlasSize = size;
    lastImageCacheId = imageId;
    anchor();
    // Counted before publish(), whose swap leaves the old mesh in `building`.
    const std::size_t vertices = building.vertices.size();
    trace(imageId, vertices, publish());
}

}  // namespace Orvek
