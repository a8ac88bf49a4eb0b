#pragma once
// `Orvek::Text`: a UTF-8 string drawn with a glyph-atlas font at a character size. A
// rebuild in `prepare` lays the string out (renderables/TextLayout.hpp), makes one quad per
// glyph and per underline or strike-through, and hands the mesh over through
// `tryUpdateModel`, so it never writes a mesh a draw may be reading. Colour areas colour
// ranges of characters; colour and opacity changes recolour the front mesh in place.
//
// The text holds a share of its font: a font the renderer lets go of (device-loss
// recovery, a window's close) stays alive, with its face and glyphs, for as long as a text
// uses it. Its atlas texture may be gone with the pool then; `hasLiveFont` tells the owner
// to resolve the font again.
//
// Tracing on the text and ui-trace channels gives lengths and counts, never the string:
// a text can hold a typed password.
//
// Threads: setters and `prepare` run unlocked on the process thread, which owns every
// renderable and draws it between changes; the font calls the atlas listener on the
// drawing (process) thread.
#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <string>
#include <vector>

#include "renderables/Renderable.hpp"
#include "renderables/TextLayout.hpp"

namespace vkr {
class Font;
}

namespace Orvek {

class Text : public Renderable {
public:
    enum class Justify : std::int32_t { Left = 0, Centre = 1, Right = 2 };
    enum class VerticalAlign : std::int32_t { Top = 0, Middle = 1, Bottom = 2 };
    enum class LayoutMode : std::int32_t { None = 0, WordWrap = 1, Justified = 2 };
    enum class MetricsBasis : std::int32_t { Font = 0, Ink = 1 };

    struct ColourArea {
        std::uint32_t id = 0;
        std::size_t begin = 0;
        std::size_t end = 0;
        glm::vec4 colour{1.0f};
    };

    // 16-bit indices address 65,536 vertices: quads past this many are not meshed.
    static constexpr std::size_t MaxQuads = 16384;

    Text();
    Text(const std::string& string, std::shared_ptr<vkr::Font> font, unsigned characterSize);
    ~Text() override;

    void setString(const std::string& value);
    void setFont(const std::shared_ptr<vkr::Font>& value);
    void setCharacterSize(unsigned value);
    void setStyle(unsigned value);
    void setFillColor(const glm::vec4& value);
    void setRequiresRebuild(bool value);
    void setJustify(const Justify& value);
    void setVerticalAlign(const VerticalAlign& value);
    void setLayoutMode(LayoutMode value);
    void setMetricsBasis(MetricsBasis value);
    void setLetterSpacing(float value);
    void setLineSpacing(float value);
    void setLayoutBounds(const AABB& box);
    void clearLayoutBounds();
    void clearFillLayoutBounds();

    const std::string& getString() const { return string; }
    vkr::Font* getFont() const { return font.get(); }
    const std::shared_ptr<vkr::Font>& getFontShare() const { return font; }
    // A font is set and the texture pool it uploads to still exists.
    bool hasLiveFont() const;
    unsigned getCharacterSize() const { return characterSize; }
    float getLetterSpacing() const { return letterSpacing; }
    float getLineSpacing() const { return lineSpacing; }
    unsigned getStyle() const { return style; }
    const glm::vec4& getFillColor() const { return fillColour; }
    Justify getJustify() const { return justify; }
    std::uint32_t getLineCount() const { return lineCount; }
    bool getRequiresRebuild() const { return requiresRebuild; }
    const AABB& getMetricsBox() const { return metricsBox; }
    const AABB& getInkBox() const { return inkBox; }
    const std::vector<std::size_t>& getVertexCharacterIndex() const { return vertexCharacterIndex; }
    const std::vector<ColourArea>& getColourAreas() const { return colourAreas; }

    std::uint32_t addColourArea(unsigned long begin, unsigned long end, const glm::vec4& colour);
    bool deleteColourArea(unsigned id);
    glm::vec4 getCharacterColour(unsigned long index) const;

    void onAtlasChanged();
    Point findCharacterPos(unsigned long index) const;
    // The character ordinal whose caret is nearest to a local point (0 without a font).
    std::size_t findCharacterAt(const Point& point) const;
    // The distance between two lines' baselines at the current size and spacing (0 without
    // a font).
    float getLineAdvance() const;

    void prepare() override;
    AABB getLocalBoundsAABB() const override { return metricsBox; }
    AABB getGlobalBoundsAABB() const override { return metricsBox; }
    AABB getContentAlignmentBoundsAABB() const override;
    void onElementBoundsChanged(const AABB& box) override;
    void onElementFillDisabled() override { clearFillLayoutBounds(); }
    std::uint64_t getContentVersion() const override { return contentVersion; }
    void applyAnimationDerived(const Animation::KeyFrame& frame) override;
    void refreshVertexColorsWithEffectiveOpacity() override;
    glm::vec4 getBaseColour() const override { return fillColour; }

    // The character marker of decoration-line vertices.
    static constexpr std::size_t NoCharacter = static_cast<std::size_t>(-1);

private:
    void changed();
    // The layout and fill boxes: a box with new corners (or none before) rebuilds.
    void storeBox(bool& has, AABB& stored, const AABB& box);
    void dropBox(bool& has);
    void recolourUnlessPending();
    // The width the text wraps in, 0 when none is set.
    float wrapWidth() const;
    bool wraps() const;
    void writeGlyphQuad(vkr::Vertex* vertices, const TextPlacement& placement, float shear, float alpha,
                        const glm::vec2& perPixel);
    void writeLineQuad(vkr::Vertex* vertices, float length, float top, float bottom, float alpha);
    void anchor();
    bool publish();
    void trace(std::uint64_t imageBefore, std::size_t vertices, bool published) const;

    std::string string;
    std::shared_ptr<vkr::Font> font;
    std::uint32_t characterSize = 30;
    float letterSpacing = 1.0f;
    float lineSpacing = 1.0f;
    std::uint32_t style = 0;
    glm::vec4 fillColour{1.0f};
    std::vector<ColourArea> colourAreas;
    std::uint32_t nextColourAreaId = 1;
    std::vector<std::size_t> vertexCharacterIndex;
    Justify justify = Justify::Left;
    VerticalAlign verticalAlign = VerticalAlign::Top;
    LayoutMode layoutMode = LayoutMode::None;
    MetricsBasis metricsBasis = MetricsBasis::Ink;
    bool hasLayoutBounds = false;
    AABB layoutBounds;
    bool hasFillLayoutBounds = false;
    AABB fillLayoutBounds;
    std::uint32_t lineCount = 0;
    AABB metricsBox;
    AABB inkBox;
    bool requiresRebuild = false;
    std::uint64_t contentVersion = 0;
    Point atlasSize;
    bool atlasListenerRegistered = false;
    std::uint64_t lastImageCacheId = 0;

    // Reused between rebuilds: the mesh being built (swapped with the back model when it
    // is handed over) and the layout's buffers.
    vkr::Model building;
    TextLayoutResult layout;
    TextLayoutScratch layoutScratch;
};

}  // namespace Orvek
