#pragma once
// `Orvek::Sprite`: one textured quad showing a region of its texture, chosen from a list of
// frames (a sprite sheet). The current frame gives the quad's size, texture region, colour
// and, unless the interface set the pivot itself, the transform's origin (or, anchored, the
// point of the quad that sits at the transform's position); the tint
// multiplies the frame colour. Nothing is built until a texture is set.
//
// A rebuild leaves the transform's scale alone: a scale a script set survives frame and
// texture changes.
//
// Threads: the sprite builds its front mesh in place (no hand-off), on the drawing thread.
#include <cstdint>
#include <glm/vec4.hpp>
#include <vector>

#include "renderables/Renderable.hpp"

namespace Orvek {

class Sprite : public Renderable {
public:
    struct Frame {
        // A component <= 0 is replaced by the texture size at build time.
        Point size;
        Point origin;
        // Texture region in pixels; a size component <= 0 means the whole texture.
        AABB aabb;
        glm::vec4 colour{1.0f};
    };

    Sprite();

    void setFrame(const int& index);
    std::uint32_t getCurrentFrame() const { return currentFrame; }
    void setTintColor(const glm::vec4& value);
    const glm::vec4& getTintColor() const { return tint; }
    const AABB& getTextureRect() const;
    const glm::vec4& getColor() const;
    bool isDirty() const { return dirty; }

    void onTextureChanged() override { dirty = true; }
    void prepare() override;
    AABB getLocalBoundsAABB() const override;
    AABB getGlobalBoundsAABB() const override { return getLocalBoundsAABB(); }
    std::uint64_t getContentVersion() const override;
    void applyAnimationDerived(const Animation::KeyFrame& frame) override;
    void refreshVertexColorsWithEffectiveOpacity() override;
    glm::vec4 getBaseColour() const override;

    std::vector<Frame> frames;
    // Cleared (only ever) by the interface when it sets an element's origin itself.
    bool useFrameOrigin = true;
    // Set for sprites that scripts give to entities: the quad is built about the frame's
    // origin, so that point of the picture sits at the transform's position and rotation
    // turns about it. The interface places its sprites by their frames instead.
    bool anchorAtFrameOrigin = false;

private:
    const Frame* current() const;

    std::uint32_t currentFrame = 0;
    Point textureSize;
    bool dirty = true;
    std::uint64_t contentVersion = 0;
    glm::vec4 tint{1.0f};
};

}  // namespace Orvek
