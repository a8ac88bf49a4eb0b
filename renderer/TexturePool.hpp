#pragma once
// The only owner of a renderer's textures: loads images from the assets by path, makes
// textures from run-time RGBA pixels and render targets, keys each by a string, tells
// per-key listeners about new pixels, and destroys textures only once the GPU is done with
// them (retired with the frame back end's last submitted timeline value). Everyone else
// holds plain pointers and asks `is_active_texture` before binding one.
//
// `load` reads no image file larger than `Orvek::MaxImageFileBytes` (the size the tree knows is
// checked before a byte is read) and reads only the head of a file of more than a mebibyte.
// Such a file, and an image of more than `InlineDecodePixels` pixels, is read (the rest of it)
// and decoded on the pool's decode thread: `load` returns at once a size-only texture of the
// header's size, which is not active (draws bind the default texture in its place) until
// `tick_cleanup` uploads the decoded pixels into it and notifies the key's listeners. A file
// that then fails to be read or decoded is logged and its texture dropped, as `unload` would.
//
// Threads: process thread only (the decode thread touches only the decode queue); no locks.
// Listener callbacks run inside the operation that changed the pixels.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/RendererTypes.hpp"
#include "renderer/ImageDecodeQueue.hpp"

namespace Orvek {
class Assets;
class VulkanFrameBackend;
}  // namespace Orvek

namespace vk {

class TexturePool {
public:
    using Listener = void (*)(void* userData, const std::string& key, Texture& texture);

    TexturePool(Orvek::Assets& assets, VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                Orvek::VulkanFrameBackend& frameBackend, VkDescriptorPool descriptorPool,
                VkDescriptorSetLayout descriptorSetLayout);
    ~TexturePool();
    TexturePool(const TexturePool&) = delete;
    TexturePool& operator=(const TexturePool&) = delete;

    Texture* try_get(const std::string& key) const;
    Texture* get(const std::string& key);
    Texture* load(const std::string& path, vkr::TextureSemantic semantic);
    Texture* create_from_rgba(const std::string& key, const std::uint8_t* pixels, int width, int height, bool mipmaps,
                              vkr::TextureSemantic semantic);
    Texture* create_render_target(const std::string& key, int width, int height, bool mipmaps, VkFormat format);
    void reupload_existing(Texture& texture, const std::uint8_t* pixels, int width, int height, bool mipmaps,
                           vkr::TextureSemantic semantic);
    bool unload(const std::string& key);
    void retire_texture(std::unique_ptr<Texture> texture);
    void tick_cleanup();

    void add_listener(const std::string& key, Listener callback, void* userData);
    void remove_listener(const std::string& key, void* userData);
    void notify_listeners_for_key(const std::string& key, Texture& texture);

    bool is_known_texture(const Texture* texture) const;
    bool is_active_texture(const Texture* texture) const { return keysByTexture.count(texture) != 0; }
    bool is_backend_valid() const;
    void invalidate_backend();
    void cleanup();
    void maybe_warn_descriptor_pool_pressure(const char* context, const std::string& key);

    std::weak_ptr<int> aliveTokenRef() const { return aliveToken; }
    std::int32_t liveDescriptorSetCount() const { return liveDescriptorSets; }
    std::size_t retiredCount() const { return retired.size(); }

    // Loads still decoding.
    std::size_t pendingCount() const { return pending.size(); }

    static constexpr const char* LinearPremultipliedSuffix = "#linear-premul";
    // Images up to this many pixels decode within a few milliseconds and are decoded in `load`.
    static constexpr std::int64_t InlineDecodePixels = 512 * 512;
    // Read before the header is looked at: enough for every header and, for a JPEG, the tables
    // in front of its first scan. A file no larger than this is read whole on the caller's thread.
    static constexpr std::uint64_t HeadBytes = 1024 * 1024;
    // How long each upload step of a texture made from here may take before it fails.
    std::uint64_t uploadTimeoutNs = Texture::DefaultUploadTimeoutNs;

private:
    struct ListenerEntry {
        Listener callback;
        void* userData;
    };
    struct Retired {
        std::unique_ptr<Texture> texture;
        std::uint64_t value;
    };

    struct PendingDecode {
        std::string key;
        std::string path;
        vkr::TextureSemantic semantic;
        const char* decoder;  // named when the file fails to decode
        int width;            // the header's size, which the texture has
        int height;
        std::uint64_t job = 0;
        Texture* texture = nullptr;  // size-only, owned by `textures` under `key`
    };

    Texture* insert(const std::string& key, std::unique_ptr<Texture> texture);
    // `file` holds the whole file, or is empty for one still to be read on the decode thread.
    Texture* startDecode(PendingDecode load, std::vector<std::uint8_t> file);
    void finishDecodes();
    void finishDecode(const PendingDecode& load, Orvek::ImageDecodeQueue::Result& result);
    // Forgets a load still decoding under the key and its size-only texture; false when none is.
    bool dropPending(const std::string& key);
    std::unique_ptr<Texture> makeUpload(const std::string& key, const char* context, const std::uint8_t* pixels,
                                        int width, int height, bool mipmaps, vkr::TextureSemantic semantic);
    // From pixels already prepared for the semantic.
    std::unique_ptr<Texture> makePreparedUpload(const std::string& key, const char* context,
                                                const std::uint8_t* prepared, int width, int height, bool mipmaps,
                                                vkr::TextureSemantic semantic);
    void releaseOne();

    Orvek::Assets& assets;
    VkDevice device;
    VkPhysicalDevice physicalDevice;
    VkQueue queue;
    Orvek::VulkanFrameBackend* frameBackend;
    VkDescriptorPool descriptorPool;
    VkDescriptorSetLayout descriptorSetLayout;
    std::unordered_map<std::string, std::unique_ptr<Texture>> textures;
    std::unordered_map<const Texture*, std::string> keysByTexture;
    std::unordered_map<std::string, std::vector<ListenerEntry>> listeners;
    std::shared_ptr<int> aliveToken;
    std::vector<Retired> retired;
    std::vector<PendingDecode> pending;
    std::unique_ptr<Orvek::ImageDecodeQueue> decoder;  // made with the first large load
    std::int32_t liveDescriptorSets = 0;
    std::int32_t lastWarnedRemaining = 999999;
};

}  // namespace vk
