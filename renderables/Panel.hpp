#pragma once
// `Orvek::Panel`: a textured rectangle whose size and texture region come from the current
// entry of a frame list, drawn stretched, nine-sliced (corners keep their pixel size) or as
// one quad inset by four edges with the texture cropped in proportion.
//
// Edges are in texture pixels for slicing and in local units for positions. An out-of-range
// current frame is treated as frame 0.
//
// Threads: the panel builds its front mesh in place (no hand-off), on the drawing thread;
// `setEdge` builds at once on its caller's thread, which must therefore be that thread.
#include <cstdint>
#include <glm/vec4.hpp>
#include <vector>

#include "renderables/Renderable.hpp"

namespace Orvek {

class Panel : public Renderable {
public:
    enum class Type : std::int32_t { Stretched = 1, Sliced = 2, Cover = 3 };

    struct Frame {
        Point size;
        // Components both within 0..1 are a fraction of `size`, otherwise local units.
        Point origin;
        // Texture region in texture pixels.
        AABB aabb;
        glm::vec4 colour{1.0f};
    };

    explicit Panel(Type kind);

    void setFrame(const int& index);
    void setTintColor(const glm::vec4& value);
    const glm::vec4& getTintColor() const { return tint; }
    void setEdge(const unsigned& top, const unsigned& right, const unsigned& bottom, const unsigned& left);
    std::uint32_t getCurrentFrame() const { return currentFrame; }
    const Point& getTextureSize() const { return textureSize; }

    void prepare() override;
    AABB getLocalBoundsAABB() const override;
    AABB getGlobalBoundsAABB() const override { return getLocalBoundsAABB(); }
    void onElementBoundsChanged(const AABB& box) override;
    std::uint64_t getContentVersion() const override;
    void applyAnimationDerived(const Animation::KeyFrame& frame) override;
    void refreshVertexColorsWithEffectiveOpacity() override;
    glm::vec4 getBaseColour() const override;

    std::vector<Frame> frames;

private:
    // The current frame, or frame 0 when the index is past the list; null without frames.
    const Frame* current() const;
    Frame* current() { return const_cast<Frame*>(static_cast<const Panel*>(this)->current()); }
    glm::vec4 vertexColour() const;
    void build();
    void buildStretched(const Frame& frame, const Point& texture);
    void buildSliced(const Frame& frame, const Point& texture);
    void buildCover(const Frame& frame, const Point& texture);
    // Sizes the front mesh for `quads` quads when it is empty or of another size.
    vkr::Model& sizedModel(std::size_t quads);

    std::uint32_t currentFrame = 0;
    Type panelType;
    std::uint32_t edgeTop = 0;
    std::uint32_t edgeRight = 0;
    std::uint32_t edgeBottom = 0;
    std::uint32_t edgeLeft = 0;
    Point textureSize;
    bool dirty = true;
    std::uint64_t contentVersion = 0;
    glm::vec4 tint{1.0f};
};

}  // namespace Orvek
