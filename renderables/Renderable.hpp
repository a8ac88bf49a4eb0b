#pragma once
// `Orvek::Renderable`: the base of every drawable. It is a `vk::Transformable` and adds the
// kind, layer, enabled flag, textures and material, a custom shader, opacity, a content
// version, key-frame animations with their animation transformable, point-light values,
// and a double-buffered mesh through which geometry built on one thread reaches the
// drawing thread.
//
// Mesh hand-off. `models` holds a front and a back `vkr::Model`. Draws take a shared-pointer
// copy of the front (`acquireModel`) and keep it until their frame is recorded. Any thread
// may hand over geometry (`setModelGeometry`, `tryUpdateModel`): it fills the back buffer
// only when nothing but the renderable holds it, then swaps; when the back buffer is busy
// the newest geometry is parked and `flushPendingModel` retries it. Nothing ever waits for
// a frame in flight. Every hand-over takes a sequence number when it starts, and geometry
// older than what is already installed is dropped, so a parked model retried late never
// replaces newer geometry that went in directly.
//
// Threads: renderables are shared (std::shared_ptr) by their owners and the draw lists.
// - `swapMutex` is held by the one thread filling the back buffer; `modelMutex` guards the
//   copies of `models`, the switch of the front index and `installedSequence`;
//   `pendingMutex` guards `pendingModel` and `pendingSequence`. Lock order: swapMutex,
//   then modelMutex; pendingMutex alone.
// - `version` and the front index are atomic: the filling thread advances them while the
//   drawing thread reads them.
// - Everything else (transform, opacity, animation state, the kinds' fields) is written and
//   read on the process thread only, which also animates and draws: entries from other
//   threads are refused (native/ExportAccess.hpp) or queued there as tasks; no locks.
// - `getModel` gives the front model without locking, for kinds that build their own mesh
//   in place on the drawing thread; such kinds never use the hand-off.
//
// Draw record. The matrices a draw needs (parent × T × A, its projection, and for lit
// drawing its inverse and mean scale) are kept from the last draw with what they were made
// of: the parent and projection by value and a serial naming the pair, the revisions of both
// transformables and the pixel-grid scale of text. A draw whose inputs are all unchanged
// multiplies nothing.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Point.hpp"
#include "renderables/Animation.hpp"
#include "renderer/Model.hpp"
#include "renderer/RendererTypes.hpp"
#include "renderables/SceneLighting.hpp"
#include "renderables/Transformable.hpp"

namespace Orvek {

class VulkanRenderer;

// The world units one pixel spans under a window's first camera, which the compositor makes
// 100 pixels a unit: what a size in pixels is multiplied by to be drawn in the world at that
// size.
inline constexpr float DefaultWorldUnitsPerPixel = 0.01f;

// True when all four components are equal; a NaN on either side makes them differ.
inline bool sameColour(const glm::vec4& a, const glm::vec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Writes one colour into every vertex of a model and marks the vertices for upload.
void recolour(vkr::Model& model, const glm::vec4& colour);

class Renderable : public vk::Transformable {
public:
    enum class Type : std::int32_t {
        None = 0,
        Sprite,
        TileMap,
        Panel,
        Text,
        Box,
        Circle,
        Mesh,
        Polyline,
        ParticleEmitter,
        PointLight,
    };

    explicit Renderable(const Type& kind);
    ~Renderable() override;
    Renderable(const Renderable&) = delete;
    Renderable& operator=(const Renderable&) = delete;

    virtual void animate(const double& t);
    // Mesh kind: installs parked geometry and recomputes the bounds; other kinds override.
    virtual void prepare();
    virtual AABB getLocalBoundsAABB() const;
    virtual AABB getGlobalBoundsAABB() const;
    virtual AABB getContentAlignmentBoundsAABB() const;
    virtual void onElementBoundsChanged(const AABB& box);
    virtual void onElementFillDisabled();
    virtual std::uint64_t getContentVersion() const;
    virtual void onTextureChanged();
    virtual void applyAnimationDerived(const Animation::KeyFrame& frame);
    virtual void refreshVertexColorsWithEffectiveOpacity();
    virtual glm::vec4 getBaseColour() const;

    // Prepares and queues the renderable on `renderer` with projection × parent × T × A; the
    // first overload projects with the renderer's logical-to-NDC matrix. Disabled renderables
    // and point lights queue nothing; without its own texture or a default one nothing is drawn.
    virtual void render(VulkanRenderer& renderer, glm::mat4 parent);
    virtual void render(VulkanRenderer& renderer, glm::mat4 parent, glm::mat4 projection);
    // Lit drawing: an ambient base pass, then (with `receivesLight`) one additive pass for the
    // directional light and one per point light near enough, at most the scene's cap, the
    // strongest first. Light vectors go to the shaders in the renderable's local space.
    void renderLit(VulkanRenderer& renderer, glm::mat4 parent, glm::mat4 projection,
                   const vkr::SceneLighting& lighting, const std::vector<vkr::PointLightSubmission>& lights);
    // parent × T × A × U, in logical coordinates before any projection; U scales the mesh
    // by its unit.
    glm::mat4 getLogicalTransform(const glm::mat4& parent) const;
    // The length of one unit of the mesh in the renderable's own space: 1, but for a text
    // placed in the world (DefaultWorldUnitsPerPixel), whose glyphs are rasterised and laid
    // out in pixels, so that its character size is a size in pixels at the default camera.
    // Bounds, carets and measures stay in the mesh's units.
    void setMeshUnit(float unit);
    float getMeshUnit() const { return meshUnit; }

    // The matrices of a draw under `parent` and `projection`; `snapScale` above 0 moves a pure
    // translation onto that buffer scale's pixel grid before projecting (text).
    struct DrawMatrices {
        glm::mat4 matrix{1.0f};   // projection × logical, snapped when asked
        glm::mat4 logical{1.0f};  // parent × T × A, unsnapped
    };
    const DrawMatrices& drawMatrices(const glm::mat4& parent, const glm::mat4& projection, int snapScale);
    const glm::mat4& getAnimationTransform() const { return animationTransformable.getTransform(); }

    Type getType() const { return type; }

    void setTexture(vk::Texture* value);
    // Null once the texture has been destroyed, whoever destroyed it.
    vk::Texture* getTexture() { return textureLifetime.expired() ? nullptr : texture; }
    const vk::Texture* getTexture() const { return textureLifetime.expired() ? nullptr : texture; }
    void setShader(const vk::ShaderHandle& handle);
    void clearShader();
    const vk::ShaderHandle* getShader() const { return hasCustomShader ? shader.get() : nullptr; }

    // The front model, unlocked: only for code that runs where the renderable is drawn.
    vkr::Model& getModel() { return *models[static_cast<std::size_t>(frontModel.load())]; }
    std::shared_ptr<vkr::Model> acquireModel() const;
    // Fills the back buffer and swaps; false at once when another thread is filling or a
    // draw still holds the back buffer.
    bool tryUpdateModel(const std::function<void(vkr::Model&)>& fill);
    void setModelGeometry(vkr::Model&& model);
    bool flushPendingModel();

    // (animation.cpp) Switches to animation `index` (−1 stops); out-of-range indices are ignored.
    void startAnimation(const int& index, const double& time, bool advance);
    int getCurrentAnimation() const { return currentAnimation; }

    float effectiveOpacity() const { return hasAnimationOpacity ? opacity * animationOpacity : opacity; }
    // Recolours the vertices when the effective opacity changed since it was last baked in.
    void refreshOpacity();
    void bumpVersion() { version.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t baseVersion() const { return version.load(std::memory_order_relaxed); }

    Point offset;
    // Rotation relative to the owning entity's direction (a description's "rotation").
    Angle offsetRotation;
    std::int32_t layer = 0;
    bool enabled = true;
    bool receivesLight = false;
    // Set on an interface box or circle made without a rectangle: it takes its element's
    // laid-out frame whatever the element's content alignment.
    bool followsElementFrame = false;
    bool hasMaterial = false;
    // Read by every draw, so kept beside the flags above and the opacity below.
    vk::Transformable animationTransformable;
    bool hasShaderParams = false;
    float opacity = 1.0f;
    float animationOpacity = 1.0f;
    bool hasAnimationOpacity = false;
    float appliedOpacity = -1.0f;
    glm::vec4 shaderParams[2] = {glm::vec4(0.0f), glm::vec4(0.0f)};
    vk::Texture* surfaceTexture = nullptr;
    vk::Texture* emissiveTexture = nullptr;
    vk::Texture* auxiliaryTexture = nullptr;
    // Normal map for lit drawing.
    vk::Texture* normalTexture = nullptr;
    glm::vec4 materialParams{0.0f};
    vk::ShaderHandle ambientShader;
    vk::ShaderHandle directionalShader;
    vk::ShaderHandle pointShader;
    float roughness = 0.6f;
    float metallic = 0.0f;
    float emissiveStrength = 1.0f;
    // What the renderable parser was given, kept for loading; never read here.
    std::string materialTexturePath;
    std::string materialNormalTexturePath;
    std::string materialSurfaceTexturePath;
    std::string materialEmissiveTexturePath;
    std::string materialAuxiliaryTexturePath;
    std::int32_t materialTextureSemantic = 0;
    std::string ambientShaderPath;
    std::string directionalShaderPath;
    std::string pointShaderPath;
    std::string shaderVertexPath;
    std::string shaderFragmentPath;
    std::int32_t shaderBlendMode = 0;
    std::string fontPath;

    bool scrubbing = false;
    double scrubTime = 0.0;
    std::vector<Animation> animations;
    float pointLightRadius = 0.0f;
    float pointLightHeight = 0.0f;
    glm::vec4 pointLightColour{1.0f};
    float pointLightIntensity = 0.0f;
    AABB localBounds;

protected:
    bool isMeshKind() const { return type == Type::Mesh; }
    // The texture's content version, 0 without a texture; kinds add it to their own.
    std::uint64_t textureVersion() const {
        const vk::Texture* live = getTexture();
        return live != nullptr ? live->contentVersion : 0;
    }
    // The colour setters of the flat-coloured kinds: a different value (a NaN always
    // differs) is stored, counted and baked into the vertices.
    void changeColour(glm::vec4& target, const glm::vec4& value, std::uint64_t& contentVersion);
    // The colour, shader-parameter and opacity channels as the flat-coloured kinds apply
    // them: the colour channel sets `target` (counted only when it differs, unless
    // `countAlways`) and recolours; the opacity channel recolours.
    void applyColourChannels(const Animation::KeyFrame& frame, glm::vec4& target, std::uint64_t& contentVersion,
                             bool countAlways);

private:
    bool swapIn(vkr::Model& source, std::uint64_t sequence);
    // Fills and swaps for a hand-over numbered `sequence`; true also when newer geometry
    // is installed already (the hand-over is superseded and dropped).
    bool install(const std::function<void(vkr::Model&)>& fill, std::uint64_t sequence);
    // Parks `model` unless a newer one is parked already.
    void park(std::unique_ptr<vkr::Model> model, std::uint64_t sequence);

    // What every draw reads comes first, side by side; the hand-over's other state after it.
    const Type type;
    std::atomic<std::int32_t> frontModel{0};
    vk::Texture* texture = nullptr;
    std::weak_ptr<const int> textureLifetime;  // of `texture`: the renderable does not own it
    std::array<std::shared_ptr<vkr::Model>, 2> models;
    bool hasCustomShader = false;
    std::unique_ptr<vk::ShaderHandle> shader;
    mutable std::mutex modelMutex;
    // What `drawMatrices` last made and from what; the lit values follow the same inputs.
    // A steady draw reads the first members only: the inputs' serial, the revisions and the
    // matrix. The parent and projection themselves are compared only when the serial differs.
    struct DrawRecord {
        std::uint64_t inputs = 0;             // the serial of parent and projection, 0: none
        std::uint64_t transformRevision = 0;  // 0: nothing recorded yet
        std::uint64_t animationRevision = 0;
        int snapScale = 0;
        bool litValid = false;
        float scale = 1.0f;
        DrawMatrices matrices;
        glm::mat4 inverse{1.0f};
        glm::mat4 parent{0.0f};
        glm::mat4 projection{0.0f};
    };
    DrawRecord record;
    float meshUnit = 1.0f;
    std::unique_ptr<vkr::Model> pendingModel;
    std::uint64_t pendingSequence = 0;
    std::mutex pendingMutex;
    std::atomic<std::uint64_t> handoverSequence{0};  // the last number given to a hand-over
    std::uint64_t installedSequence = 0;              // the hand-over the front model holds
    std::mutex swapMutex;
    std::int32_t currentAnimation = -1;
    std::atomic<std::uint64_t> version{1};
};

}  // namespace Orvek
