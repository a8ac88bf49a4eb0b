#pragma once
// The renderer of one window: device selection and the logical device, the swapchain
// generations, two frames in flight on a timeline semaphore, the default pipelines and
// textures, the draw queue and its recording, mesh buffers and uploads, the texture, shader
// and font caches, and the swapchain capture. Every outcome the window code must react to is
// an `Orvek::RendererResult`.
//
// The Vulkan entry points of the back ends (and swapchain creation, acquire and present) come
// from a dispatch table, so tests can make a submission, acquire or present fail on purpose.
//
// Threads: process thread only, like everything it owns, but for the present of each frame,
// which runs on `presentThread` (see renderer/PresentThread.hpp) until the next frame, or
// anything else that uses the swapchain, takes it back.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include <map>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan_core.h>

#include "core/Point.hpp"
#include "renderer/BuiltInShaderFiles.hpp"
#include "renderer/Model.hpp"
#include "renderer/RendererTypes.hpp"
#include "renderer/MeshBufferAllocator.hpp"
#include "renderer/MeshUploadManager.hpp"
#include "renderer/ParticleBackend.hpp"
#include "renderer/PostFxConfig.hpp"
#include "renderer/PresentThread.hpp"
#include "renderer/RendererResult.hpp"
#include "renderer/ShaderPool.hpp"
#include "renderer/SingleLevelSets.hpp"
#include "renderer/TextureLayers.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanDeviceSelection.hpp"
#include "renderer/VulkanFrameBackend.hpp"
#include "renderer/VulkanOffscreenBackend.hpp"
#include "renderer/VulkanPostFxBackend.hpp"
#include "renderer/VertexStream.hpp"
#include "renderer/VulkanWindowBackend.hpp"

namespace vkr {
class Font;
}

namespace Orvek {

class Assets;

// How many particles the GPU back end holds; fixed before the device exists.
struct ParticleSystemConfig {
    std::uint32_t capacity = 65536;
};

// The device extensions the renderer enables, in this order: those the selection requires.
inline constexpr const std::array<const char*, 3>& deviceExtensions = requiredExtensions;

// The commands a frame's recording issues per draw.
struct VulkanCommandDispatch {
    PFN_vkBeginCommandBuffer beginCommandBuffer = nullptr;
    PFN_vkEndCommandBuffer endCommandBuffer = nullptr;
    PFN_vkCmdBeginRenderPass beginRenderPass = nullptr;
    PFN_vkCmdEndRenderPass endRenderPass = nullptr;
    PFN_vkCmdSetViewport setViewport = nullptr;
    PFN_vkCmdSetScissor setScissor = nullptr;
    PFN_vkCmdSetStencilReference setStencilReference = nullptr;
    PFN_vkCmdBindPipeline bindPipeline = nullptr;
    PFN_vkCmdBindDescriptorSets bindDescriptorSets = nullptr;
    PFN_vkCmdPushConstants pushConstants = nullptr;
    PFN_vkCmdBindVertexBuffers bindVertexBuffers = nullptr;
    PFN_vkCmdBindIndexBuffer bindIndexBuffer = nullptr;
    PFN_vkCmdDrawIndexed drawIndexed = nullptr;
    // The draw of a batch of queued draws from the vertex stream (the same command).
    PFN_vkCmdDrawIndexed drawBatched = nullptr;

    static VulkanCommandDispatch loader();
};

struct VulkanRendererDispatch {
    VulkanGenerationDispatch generation;
    VulkanFrameDispatch frame;
    VulkanOffscreenDispatch offscreen;
    PFN_vkAcquireNextImageKHR acquireNextImage = nullptr;
    PFN_vkQueuePresentKHR queuePresent = nullptr;
    VulkanCommandDispatch commands;
    PFN_vkCreateSwapchainKHR createSwapchain = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR getSurfaceCapabilities = nullptr;

    static VulkanRendererDispatch loader();
};

class VulkanRenderer {
public:
    using SurfaceFactory = std::function<VkSurfaceKHR(VkInstance)>;

    enum PendingDrawKind : std::int32_t { Normal = 0, MaskIncrement = 1, MaskDecrement = 2 };
    // The passes of a lit renderable: one ambient base, then one additive pass per light.
    // Other values draw only with a custom pipeline.
    enum class LightingPass : std::int32_t { Ambient = 0, Directional = 1, Point = 2 };

    // Ordered by use: the matrix, then what every recording step reads (the model, its share,
    // texture, shader, kind and mask depth), then what batching checks, then the vectors of
    // draws that are not batched.
    struct PendingDraw {
        glm::mat4 transform{1.0f};
        vkr::Model* model = nullptr;
        std::shared_ptr<vkr::Model> modelKeepAlive;
        vk::Texture* texture = nullptr;
        vk::ShaderHandle shader;
        std::int32_t kind = Normal;
        std::uint32_t maskDepth = 0;
        std::array<vk::Texture*, 4> litTextures{};
        bool hasShaderParams = false;
        bool clipEnabled = false;
        // Where the recording's upload pass put this draw's model (its request there), set
        // when the requests are made; checked against the model before use.
        std::uint32_t uploadSlot = UINT32_MAX;
        VkRect2D clipRect{};
        // The pipeline when the draw was queued; recording draws with the default pipeline of
        // the generation it records into, or resolves `shader` through the shader pool.
        VkPipeline pipeline = VK_NULL_HANDLE;
        glm::vec4 user0{0.0f};
        glm::vec4 user1{0.0f};
        glm::vec4 litParams0{0.0f};
        glm::vec4 litParams1{0.0f};
    };

    using ParticleBackendFactory = std::function<std::unique_ptr<ParticleBackend>()>;

    VulkanRenderer();
    explicit VulkanRenderer(const VulkanRendererDispatch& dispatch);
    ~VulkanRenderer();
    VulkanRenderer(const VulkanRenderer&) = delete;
    VulkanRenderer& operator=(const VulkanRenderer&) = delete;

    // Instance and device.
    // `next` is chained into the instance's create info (a debug messenger, validation features).
    static VkInstance create_default_instance(const std::vector<const char*>& extensions, const void* next = nullptr);
    bool select_physical_device();
    bool create_logical_device();
    RendererResult handle_device_lost();
    std::uint32_t find_memory_type(std::uint32_t typeBits, std::uint32_t properties);

    // Lifecycle.
    RendererResult initialize(VkInstance instance, VkSurfaceKHR surface, SurfaceFactory factory, int width,
                              int height, int requestedSamples, VkPhysicalDevice preselected = VK_NULL_HANDLE,
                              const char* policyLabel = nullptr);
    RendererResult build_device_stack();
    void cleanup();
    void resize_surface(int width, int height);
    void resize(int width, int height);
    void set_render_size(int width, int height);
    void update_scale(int bufferScale, float fractionalScale);
    void set_msaa_sample_count(VkSampleCountFlagBits samples);
    void set_clear_color(float r, float g, float b, float a) { clearColor = glm::vec4(r, g, b, a); }
    bool can_render() const;
    VkFormat get_color_format() const { return windowBackend->current.colourFormat; }
    int get_physical_width() const { return physicalWidth; }
    int get_physical_height() const { return physicalHeight; }
    void set_scene_lighting_enabled(bool enabled);

    // Swapchain generations.
    RendererResult build_swapchain_generation(SwapchainGeneration& generation, SwapchainGeneration* previous,
                                              bool& oldSwapchainReplaced, bool& renderPassReused);
    bool create_render_pass(SwapchainGeneration& generation);
    bool create_window_swapchain(SwapchainGeneration& generation, VkSwapchainKHR oldSwapchain, bool& handedOver);
    bool create_window_image_views(SwapchainGeneration& generation);
    bool create_window_msaa_resources(SwapchainGeneration& generation, int requestedSamples);
    bool create_framebuffers(SwapchainGeneration& generation, VkRenderPass renderPass);
    bool create_presentation_sync_objects(SwapchainGeneration& generation);
    bool create_graphics_pipeline(SwapchainGeneration& generation);
    RendererResult recreate_swapchain();
    RendererResult suspend_presentation();
    RendererResult resume_presentation(int width, int height);

    // Device support.
    VkSurfaceFormatKHR choose_swap_surface_format(const std::vector<VkSurfaceFormatKHR>& formats) const;
    VkPresentModeKHR choose_swap_present_mode(const std::vector<VkPresentModeKHR>& modes) const;
    VkExtent2D choose_swap_extent(const VkSurfaceCapabilitiesKHR& capabilities) const;
    bool check_device_extension_support(VkPhysicalDevice device) const;
    bool is_device_suitable(VkPhysicalDevice device) const;
    VkSampleCountFlagBits get_max_usable_sample_count() const;
    static bool check_validation_layer_support();

    // Default textures and fonts.
    bool create_default_texture_resources(const std::string& label);
    void destroy_default_texture_resources();
    vkr::Font* ensure_font(const std::string& name);
    // The same font as a share: a text holding it keeps it alive past `cleanup`. Names that
    // scripts choose pass `hostFiles` false: the mounted tree and fontconfig only, never a
    // file of the host named by its path. A name renderer/FontNames.hpp refuses finds no font;
    // fontconfig's answer for a family name is kept for the process, found or not.
    std::shared_ptr<vkr::Font> share_font(const std::string& name, bool hostFiles = true);
    void set_font_raster_scale(float scale);
    void update_cached_font_scales(int scale);

    // Frames, the draw queue and recording.
    RendererResult render();
    // The window's pixels may be gone (an expose) or no longer match the last frame: the
    // next frame is recorded and presented even when nothing is drawn in it.
    void forget_presented_frame() { presentedBlank.valid = false; }
    // Waits until the last frame's present has been made (it runs on a thread of its own);
    // what it reported is still met by the next frame.
    void wait_for_present() { finishPresent(); }
    void draw(const glm::mat4& transform, vkr::Model& model, vk::Texture& texture);
    void draw(const glm::mat4& transform, vkr::Model& model, vk::Texture& texture, vk::ShaderHandle shader);
    void draw(const glm::mat4& transform, vkr::Model& model, vk::Texture& texture, const glm::vec4& user0,
              const glm::vec4& user1);
    void draw(const glm::mat4& transform, vkr::Model& model, vk::Texture& texture, const glm::vec4& user0,
              const glm::vec4& user1, vk::ShaderHandle shader);
    void draw(const glm::mat4& transform, std::shared_ptr<vkr::Model> model, vk::Texture& texture);
    void draw(const glm::mat4& transform, std::shared_ptr<vkr::Model> model, vk::Texture& texture,
              vk::ShaderHandle shader);
    void draw(const glm::mat4& transform, std::shared_ptr<vkr::Model> model, vk::Texture& texture,
              const glm::vec4& user0, const glm::vec4& user1);
    void draw(const glm::mat4& transform, std::shared_ptr<vkr::Model> model, vk::Texture& texture,
              const glm::vec4& user0, const glm::vec4& user1, vk::ShaderHandle shader);
    // Queues one lit pass: textures land in descriptor sets 0 to 4, the four vectors in the
    // push block (see drawModelToCommandBuffer). Draws with `custom` when its pipeline is set,
    // else with the built-in pipeline of `pass`; queues nothing without a pipeline or model.
    void drawLit(const glm::mat4& transform, const std::shared_ptr<vkr::Model>& model, vk::Texture& first,
                 vk::Texture& second, vk::Texture& third, vk::Texture& fourth, vk::Texture& fifth,
                 const glm::vec4& firstVector, const glm::vec4& secondVector, const glm::vec4& thirdVector,
                 const glm::vec4& fourthVector, LightingPass pass, const vk::ShaderHandle* custom);
    glm::mat4 getLogicalToNDCTransform() const;
    VkExtent2D get_render_extent() const;
    bool uses_scaled_render_target() const;
    void drawModelToCommandBuffer(VkCommandBuffer commandBuffer, const PendingDraw& draw);
    // Which queued draws a render pass records and with which pipelines (null: the current
    // generation's three), and where the particle channels go: the world channel at the
    // post-fx interface boundary (after the last recorded draw when the boundary is not in
    // range), the overlay channel last.
    struct DrawPass {
        std::size_t first = 0;
        std::size_t end = SIZE_MAX;
        bool worldParticles = false;
        bool overlayParticles = false;
        bool sceneParticlePipelines = false;
        VkPipeline standard = VK_NULL_HANDLE;
        VkPipeline maskIncrement = VK_NULL_HANDLE;
        VkPipeline maskDecrement = VK_NULL_HANDLE;
        // Maps a custom pipeline built for the window pass to one for this pass; null keeps it.
        const std::function<VkPipeline(VkPipeline)>* customPipeline = nullptr;
    };
    // Records draws inside a begun render pass whose whole area is `full`, with `passMatrix`
    // in the per-pass block.
    void recordQueuedDraws(VkCommandBuffer commandBuffer, const VkRect2D& full, const glm::mat4& passMatrix,
                           const DrawPass& pass);
    bool record_command_buffer(VkCommandBuffer commandBuffer, std::uint32_t imageIndex);
    void record_presentation_overlay(VkCommandBuffer commandBuffer);
    void push_scissor(const AABB& box, const glm::mat4& matrix);
    void pop_scissor();
    // What a mask scope draws into the stencil: the matrix from the mask's model to clip space
    // (the logical-to-NDC transform included), its texture (null: the default one) and its model.
    struct AlphaMaskShape {
        glm::mat4 matrix{1.0f};
        vk::Texture* texture = nullptr;
        std::shared_ptr<vkr::Model> model;
    };
    // Alpha-mask scopes: draws queued between a begin that returned true and its end show
    // only where `mask` is more opaque than `threshold` (and every enclosing mask covers).
    // A null mask draws nothing: its begin fails, its end only closes. The end takes the same
    // mask and threshold as its begin (renderables/RenderableMask.hpp makes them).
    bool begin_alpha_mask_scope(const AlphaMaskShape* mask, float threshold);
    void end_alpha_mask_scope(const AlphaMaskShape* mask, float threshold);

    // The overlay is drawn over every finished frame; `matrix` maps the model to swapchain pixels.
    void set_presentation_overlay(std::shared_ptr<vkr::Model> model, const glm::mat4& matrix);

    // Render to texture and readback.
    // Renders every queued draw into `target` (its mip 0, in the window's colour format) in a
    // submission of its own; the queue stays, the clip and mask stacks are reset.
    bool render_element_to_texture(vk::Texture& target, int width, int height, const glm::vec4& clear,
                                   const glm::mat4& transform);
    // Renders what `draw` queues into a texture, apart from the frame: the frame's queued draws
    // and its clip and mask stacks are set aside while `draw` queues on empty ones, with the
    // logical-to-NDC matrix held at the frame's, and are put back afterwards (also when `draw`
    // throws). Once `draw` is done, `target(nothingQueued)` names the texture, or null for none;
    // the draws go into its mip 0, `width` x `height` pixels cleared to transparent, under that
    // matrix. True when they were drawn.
    template <typename Target, typename Draw>
    bool renderToTexture(Target&& target, int width, int height, Draw&& draw) {
        const FrameSetAside frame(*this);
        draw();
        vk::Texture* texture = target(pendingDraws.empty());
        return texture && render_element_to_texture(*texture, width, height, glm::vec4(0.0f), frame.matrix);
    }
    template <typename Draw>
    bool renderToTexture(vk::Texture& target, int width, int height, Draw&& draw) {
        return renderToTexture([&target](bool) { return &target; }, width, height, std::forward<Draw>(draw));
    }
    // Reads width x height RGBA pixels of a texture in the shader-read layout, waiting for them.
    bool read_texture_rgba(const vk::Texture& texture, int width, int height, std::vector<std::uint8_t>& out);

    // Post-processing and particles.
    bool has_active_post_fx() const { return postFxBackend->hasActivePass(); }
    // Draws queued so far are the scene, later ones the interface.
    void mark_post_fx_ui_boundary();
    void set_post_fx_config(const PostFxConfig& config) { postFxBackend->setConfig(config); }
    void set_post_fx_enabled(bool enabled) { postFxBackend->setEnabled(enabled); }
    void set_post_fx_pass_enabled(const std::string& passId, bool enabled) {
        postFxBackend->setPassEnabled(passId, enabled);
    }
    void set_post_fx_param(const std::string& passId, const std::string& name, const PostFxParamValue& value) {
        postFxBackend->setParam(passId, name, value);
    }
    void patch_post_fx_params(const std::string& passId, const std::map<std::string, PostFxParamValue>& params) {
        postFxBackend->patchParams(passId, params);
    }
    void clear_post_fx() { postFxBackend->clearConfig(); }
    void submitParticleEmitter(const ParticleEmitterSubmission& submission);
    void setParticleWorldToNdc(const glm::mat4& worldToNdc, const Point& camera);
    bool particlesNeedFrame(double time);
    // Takes effect only before the device exists.
    void set_particle_system_config(const ParticleSystemConfig& config);

    // Capture.
    bool supports_swapchain_capture() const { return offscreenBackend->captureSupported; }
    bool request_swapchain_capture();
    bool poll_swapchain_capture(std::vector<std::uint8_t>& pixels, int& width, int& height);
    std::string take_swapchain_capture_error() { return offscreenBackend->takeCaptureError(); }

    // Loads the three lighting pipelines and makes the flat normal texture; a failure leaves
    // lit drawing to custom pipelines, is reported by the first built-in lit pass drawn,
    // and never fails the caller.
    void initialize_lighting_resources();

    vk::Texture* getDefaultTexture() const { return defaultTexture.get(); }
    // The normal map of renderables without one, or null while the pool does not hold it.
    vk::Texture* getFlatNormalTexture() const;
    vk::TexturePool* getTexturePool() const { return texturePool.get(); }
    vk::ShaderPool* getShaderPool() const { return shaderPool.get(); }

    // Set up before `initialize`: where fonts and shaders are read from, whether the first
    // frame builds a swapchain generation first, and whether the window composites with
    // transparency; the factory makes the particle back end of each new render pass.
    void set_assets(Assets* source) { assets = source; }
    void request_swapchain_rebuild() { swapchainRebuildRequested = true; }
    void set_transparent_composite(bool enabled) { transparentComposite = enabled; }
    void set_particle_backend_factory(ParticleBackendFactory factory) { particleBackendFactory = std::move(factory); }

    // The time shaders see, and the two vectors of draws queued without parameters of their own.
    void set_shader_time(float seconds) { shaderTime = seconds; }
    void set_default_shader_params(const glm::vec4& first, const glm::vec4& second) {
        defaultShaderParams = {first, second};
    }
    // Physical pixels per logical pixel, and the logical size draws are placed in.
    int get_buffer_scale() const { return bufferScale; }
    int get_logical_width() const { return logicalWidth; }
    int get_logical_height() const { return logicalHeight; }
    // The largest side of a 2-D image the device takes; 0 before there is a device.
    std::uint32_t max_image_dimension() const;

    // The draws queued for the frame, in order; dropping them draws nothing of them.
    const std::vector<PendingDraw>& queued_draws() const { return pendingDraws; }
    void discard_queued_draws() { pendingDraws.clear(); }

private:
    // The renderer's own back ends work on its queue, stacks and device; tests reach the rest
    // through `VulkanRendererInternals` (tests/renderer/support).
    friend class GpuPostFxBackend;
    friend class RecordingPostFxBackend;
    friend class VulkanOffscreenBackend;
    friend struct VulkanRendererInternals;

    // The frame's queue and stacks while `renderToTexture` draws apart from them.
    struct FrameSetAside {
        explicit FrameSetAside(VulkanRenderer& renderer);
        ~FrameSetAside();
        FrameSetAside(const FrameSetAside&) = delete;
        FrameSetAside& operator=(const FrameSetAside&) = delete;

        VulkanRenderer& renderer;
        std::vector<PendingDraw> draws;
        std::vector<VkRect2D> scissors;
        std::vector<std::uint32_t> masks;
        bool overrideEnabled;
        glm::mat4 overrideMatrix;
        glm::mat4 matrix;  // the frame's logical-to-NDC matrix, held while drawing apart
    };

    std::unique_ptr<VulkanWindowBackend> windowBackend;
    std::unique_ptr<VulkanFrameBackend> frameBackend;
    int physicalWidth = 0;
    int physicalHeight = 0;
    int bufferScale = 1;
    float fontRasterScale = 1.0f;
    float fractionalScale = 1.0f;
    bool swapchainRebuildRequested = false;
    bool transparentComposite = true;
    bool sceneLightingEnabled = false;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    int logicalWidth = 0;
    int logicalHeight = 0;
    int requestedMsaaSamples = 1;
    glm::vec4 clearColor{0.0f};
    std::array<glm::vec4, 2> defaultShaderParams{glm::vec4(0.0f), glm::vec4(0.0f)};
    float shaderTime = 0.0f;
    bool logicalToNdcOverrideEnabled = false;
    glm::mat4 logicalToNdcOverride{1.0f};
    VkDescriptorSetLayout defaultDescriptorSetLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet defaultDescriptorSet = VK_NULL_HANDLE;
    VkImage defaultImage = VK_NULL_HANDLE;
    VkDeviceMemory defaultImageMemory = VK_NULL_HANDLE;
    VkImageView defaultImageView = VK_NULL_HANDLE;
    VkSampler defaultSampler = VK_NULL_HANDLE;
    std::unique_ptr<vk::Texture> defaultTexture;
    std::unique_ptr<vk::TexturePool> texturePool;
    std::unique_ptr<vk::ShaderPool> shaderPool;
    // Lighting pipelines of passes 0, 1 and 2 (null handles until loaded or after a failed
    // load) and the pool's flat normal texture.
    vk::ShaderHandle ambientLightShader;
    vk::ShaderHandle directionalLightShader;
    vk::ShaderHandle pointLightShader;
    // Why the last load failed, told once a built-in lit pass is drawn: a game that draws
    // nothing lit never hears of lighting shaders it does not use.
    std::string lightingLoadError;
    vk::Texture* flatNormalTexture = nullptr;
    std::unordered_map<std::string, std::shared_ptr<vkr::Font>> fonts;
    std::unordered_map<std::string, std::shared_ptr<std::vector<std::uint8_t>>> fontData;
    Assets* assets = nullptr;
    // The tree's replacements of the built-in shaders, read once (made with the first
    // pipelines); one read since those pipelines were built has them built again by the next
    // generation, which then makes its own render pass.
    std::unique_ptr<BuiltInShaderFiles> builtInShaders;
    bool builtInShadersArrived = false;
    BuiltInShaderFiles& builtInShaderFiles();
    // After a frame: a replacement read since has the swapchain rebuilt with it.
    std::optional<RendererResult> takeBuiltInShaders();
    std::vector<PendingDraw> pendingDraws;
    // The last frame presented when nothing was drawn in it: its pixels are the clear colour
    // alone. Once the same blank frame has been presented once per swapchain image in a row
    // (a lost device or surface is still met by those acquires), it is neither recorded nor
    // presented again: the window keeps showing it.
    struct PresentedBlank {
        bool valid = false;
        std::uint32_t times = 0;
        glm::vec4 clearColor{0.0f};
        VkSwapchainKHR swapchain = VK_NULL_HANDLE;
        VkExtent2D extent{};
    };
    PresentedBlank presentedBlank;
    bool frameIsBlank() const;
    bool blankFrameShown() const;
    std::vector<VkRect2D> scissorStack;
    std::vector<std::uint32_t> maskStack;
    // A frame recorded (or skipped) leaves no queued draw, no interface boundary and no open
    // scissor or mask scope to the next one.
    void clearQueuedFrame();
    std::unique_ptr<MeshBufferAllocator> meshBufferAllocator;
    std::unique_ptr<MeshUploadManager> meshUploadManager;
    // Where the window frame's draw batches put their vertices; open while a frame records.
    std::unique_ptr<VertexStream> vertexStream;
    // Copies of interleaving textures as layers, for batches across textures; none when
    // they cannot be had. `layersPrepared` while the frame recording has placed them.
    std::unique_ptr<TextureLayers> textureLayers;
    std::vector<const vk::Texture*> layersWanted;
    bool layersPrepared = false;
    // Sets sampling textures' first levels alone, for draws that shrink none; none when
    // they cannot be had.
    std::unique_ptr<SingleLevelSets> singleLevelSets;
    // Off: every draw samples its texture's whole chain (tests and benchmarks compare).
    bool singleLevelSampling = true;
    std::uint32_t particleCapacity = 65536;
    bool recoveringDevice = false;
    VkPhysicalDevice preselectedPhysicalDevice = VK_NULL_HANDLE;
    std::optional<std::array<std::uint8_t, VK_UUID_SIZE>> selectedDeviceUuid;
    std::string deviceSelectionPolicy = "native";
    std::string lastError;
    std::int32_t presentationState = 0;
    SurfaceFactory surfaceFactory;
    bool presentationSuspended = false;
    // Set while the surface is zero-sized (a minimised window): frames do no Vulkan work until
    // a recreation finds a non-zero extent again.
    bool zeroExtentHeld = false;
    std::unique_ptr<SwapchainGeneration> retiredGeneration;
    std::shared_ptr<vkr::Model> presentationOverlayModel;
    glm::mat4 presentationOverlayTransform{1.0f};
    std::unique_ptr<VulkanOffscreenBackend> offscreenBackend;
    std::unique_ptr<VulkanPostFxBackend> postFxBackend;
    // Built with the device stack and again for every new render pass; a failed build leaves
    // none. The factory makes the recording back end unless replaced.
    std::unique_ptr<ParticleBackend> particleBackend;
    ParticleBackendFactory particleBackendFactory;
    // The present of the last frame submitted, and the swapchain's last present id before it
    // (put back when that present fails).
    PresentThread presentThread;
    std::uint64_t presentIdBefore = 0;
    // What the last present taken back reported, until a frame meets it or a new swapchain,
    // a suspension or a new device makes it moot.
    std::optional<VkResult> failedPresent;

    void queueDraw(const glm::mat4& transform, vkr::Model& model, vk::Texture& texture, const vk::ShaderHandle* shader,
                   const glm::vec4* user0, const glm::vec4* user1);
    // Queues the stencil draw of a mask scope; false when there is no texture to draw it with.
    bool queueMaskDraw(const AlphaMaskShape& mask, float threshold, PendingDrawKind kind);
    // The set bound for lit texture slot `slot` (descriptor set slot + 1) when its texture is
    // not in the pool: the flat normal for the normal map, else the default texture.
    VkDescriptorSet litFallbackSet(std::uint32_t slot) const;
    // The state of the frame slot's fence when a frame is given up after its acquire.
    enum class FrameFence { Reset, Signalled, Unknown };
    RendererResult abandonFrame(std::uint32_t imageIndex, RendererResult result, FrameFence state);
    RendererResult recoverLostSurface();
    // Takes the present of the frame before back from the present thread (waiting for it);
    // a failed or suboptimal one leaves its result in `failedPresent`. Called before anything
    // else uses the swapchain, what the present reads, or the queue without its lock.
    void finishPresent();
    RendererResult recreateOutOfDate();
    // The first depth/stencil format the device can attach, or undefined.
    VkFormat findDepthStencilFormat() const;
    // A new particle back end for the current render pass; false (and none) when it fails.
    bool buildParticleBackend();
    void shutdownParticleBackend();
    // Records the queued draws inside a begun render pass whose whole area is `full`, with
    // `passMatrix` in the per-pass block; with particles, the world channel goes at the
    // post-fx interface boundary (after the last draw when unset), the overlay channel last.
    void recordQueuedDraws(VkCommandBuffer commandBuffer, const VkRect2D& full, const glm::mat4& passMatrix,
                           bool withParticles);
    void recordParticleChannel(VkCommandBuffer commandBuffer, const VkRect2D& full, ParticleChannel channel,
                               const glm::mat4& matrix, bool scenePipelines);
    // The set a texture is drawn with: its own while the pool owns it and its image can be
    // sampled, else `fallback` (the default texture's, or a lit slot's stand-in).
    VkDescriptorSet textureSetOr(const vk::Texture* texture, VkDescriptorSet fallback) const;
    // Draws of the default pipeline and a plain affine matrix, of small models, can share one
    // draw: their vertices are transformed here and streamed with their indices.
    bool batchable(const PendingDraw& draw) const;
    // The slot the recording's upload pass gave the draw's model, or null (then the model
    // itself is read).
    const MeshUploadManager::SlotBinding* uploadSlotOf(const PendingDraw& draw) const {
        return meshUploadManager ? meshUploadManager->slotFor(draw.uploadSlot, draw.model) : nullptr;
    }
    // The draw's vertex and index counts, from its slot when it has one.
    std::pair<std::size_t, std::size_t> meshCounts(const PendingDraw& draw) const;
    // How many draws from `first` (before `end`) share the first one's clip, stencil and
    // texture and can be drawn as one; 1 when the first cannot.
    std::size_t batchRun(std::size_t first, std::size_t end, const VkRect2D& scissor, const VkRect2D& full) const;
    // Draws the run as one from the vertex stream; false (nothing recorded) when the stream
    // is closed or full. `layered`: each vertex also names the layer of its draw's texture
    // (the layered pipeline and the run's array are bound).
    bool drawBatch(VkCommandBuffer commandBuffer, std::size_t first, std::size_t count, bool layered = false);
    // Whether a draw's texture may be drawn from a layer (bound through the pool, small).
    bool layerable(const vk::Texture* texture) const;
    // Before the frame's render pass: layers for the textures of batchable draws that follow
    // a draw of another texture.
    void prepareTextureLayers(VkCommandBuffer commandBuffer);
    // How many draws from `first` (before `end`) share the first one's clip and stencil and
    // have textures in one layer array, at least two textures among them; 1 otherwise.
    std::size_t layeredRun(std::size_t first, std::size_t end, const VkRect2D& scissor, const VkRect2D& full) const;
    // Whether every draw of [first, first + count) draws with the default pipeline and keeps
    // at least a pixel per texel in the viewport `full` (see TexelFootprint.hpp), so it may
    // sample its texture's first level alone (when the default pair is the built-in one).
    bool unminified(std::size_t first, std::size_t count, const VkRect2D& full) const;

    // What the recording has bound so far, so unchanged state is not set again per draw.
    struct BoundState {
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkDescriptorSet sets[5] = {};
        bool scissorValid = false;
        VkRect2D scissor{};
        bool stencilValid = false;
        std::uint32_t stencil = 0;
    };

    // The mesh binding of the model drawn last, valid while the upload manager's epoch stays.
    struct LastBinding {
        const vkr::Model* model = nullptr;
        std::uint64_t epoch = 0;
        MeshUploadManager::DrawBinding binding;
    };

    VulkanRendererDispatch dispatch;
    ParticleCommandDispatch particleCommands = ParticleCommandDispatch::loader();
    LastBinding lastBinding;
    std::vector<MeshUploadManager::UploadRequest> uploadRequests;
    BoundState bound;

public:
    // Replaces the per-draw command entry points and the particle step's, together (benchmarks
    // measure the renderer's own recording cost against no-op commands). A particle back end
    // built later records through the same table.
    void setCommandDispatch(const VulkanCommandDispatch& commands, const ParticleCommandDispatch& particleCommands);
};

}  // namespace Orvek
