/*
 * Owns textures by key and hands out raw pointers to them. `load` decodes and uploads a small
 * image itself; for others it returns a placeholder of the right size, and `tick_cleanup`, which
 * has to be called regularly, fills it once the decode queue is done and tells the listeners.
 * Textures that submitted frames may still use are parked in `retired` until the back end reports
 * those frames completed. `textures`, `keysByTexture`, `pending` and `liveDescriptorSets` must be
 * kept in step; a placeholder is only in the first and third until its pixels arrive.
 */
#include "renderer/TexturePool.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "assets/Assets.hpp"
#include "core/Debug.hpp"
#include "core/TextEscape.hpp"
#include "renderer/ImageDecode.hpp"
#include "renderer/TextureFormats.hpp"
#include "renderer/VulkanFrameBackend.hpp"

namespace vk {
namespace {
constexpr const char* Prefix = "TexturePool: ";
constexpr const char* AssetNotFound = "TexturePool: asset not found: ";
constexpr const char* ImageTooLarge = "TexturePool: image too large: ";
constexpr const char* FormatNotSupported = "TexturePool: image format not supported: ";
constexpr const char* UploadFailed = "TexturePool: texture upload failed: ";
constexpr const char* ChangedWhileLoaded = "TexturePool: image changed while it was loaded: ";

// A path or key as messages echo it: a long one is shortened.
std::string shown(const std::string& path) { return shortenedForMessage(path); }

// The error text of a read that delivered nothing.
std::string readFailure(const std::string& error, const std::string& path) {
    return error.empty() ? AssetNotFound + shown(path) : Prefix + error;
}

// The error text of a decode that gave no pixels; empty for `Ok`.
std::string decodeFailure(Orvek::DecodeStatus status, const char* decoder, const std::string& path) {
    // `finishDecode` takes the empty string as success, so a status other than `Ok` has to yield a
    // text; `Corrupt` leaves the switch for the general message, which names the decoder.
    switch (status) {
        case Orvek::DecodeStatus::Ok: return {};
        case Orvek::DecodeStatus::TooLarge: return ImageTooLarge + shown(path);
        case Orvek::DecodeStatus::Unsupported: return FormatNotSupported + shown(path);
        case Orvek::DecodeStatus::Corrupt: break;
    }
    return Prefix + std::string(decoder) + " failed to decode: " + shown(path);
}

// The semantic is captured by value, since the function runs on the decode thread after this call
// has returned.
Orvek::ImageDecodeQueue::Finish preparingFor(vkr::TextureSemantic semantic) {
    return [semantic](Orvek::DecodedImage& image) { Orvek::prepareUploadPixelsInPlace(image.pixels, semantic); };
}
}  // namespace

TexturePool::TexturePool(Orvek::Assets& assetSource, VkDevice newDevice, VkPhysicalDevice newPhysicalDevice,
                         VkQueue newQueue, Orvek::VulkanFrameBackend& frames, VkDescriptorPool pool,
                         VkDescriptorSetLayout layout)
    : assets(assetSource), device(newDevice), physicalDevice(newPhysicalDevice), queue(newQueue), frameBackend(&frames),
      descriptorPool(pool), descriptorSetLayout(layout), aliveToken(std::make_shared<int>(0)) {}

TexturePool::~TexturePool() { cleanup(); }

Texture* TexturePool::try_get(const std::string& key) const {
    auto found = textures.find(key);
    return found == textures.end() ? nullptr : found->second.get();
}

Texture* TexturePool::get(const std::string& key) {
    if (Texture* texture = try_get(key)) return texture;
    return load(key, vkr::TextureSemantic::Color);
}

// For free keys only, which the callers check first: a texture already under the key would be
// destroyed by the assignment, without the wait in `retire_texture`. Each insert counts as one
// descriptor set.
Texture* TexturePool::insert(const std::string& key, std::unique_ptr<Texture> texture) {
    Texture* raw = texture.get();
    ++liveDescriptorSets;
    textures[key] = std::move(texture);
    keysByTexture[raw] = key;
    return raw;
}

std::unique_ptr<Texture> TexturePool::makeUpload(const std::string& key, const char* context,
                                                 const std::uint8_t* pixels, int width, int height, bool mipmaps,
                                                 vkr::TextureSemantic semantic) {
    const std::vector<std::uint8_t> prepared = Orvek::prepareUploadPixels(pixels, width, height, semantic);
    return makePreparedUpload(key, context, prepared.data(), width, height, mipmaps, semantic);
}

// Takes pixels that have already been prepared for the semantic; preparing colour a second time
// would darken its translucent parts.
std::unique_ptr<Texture> TexturePool::makePreparedUpload(const std::string& key, const char* context,
                                                         const std::uint8_t* prepared, int width, int height,
                                                         bool mipmaps, vkr::TextureSemantic semantic) {
    maybe_warn_descriptor_pool_pressure(context, key);
    return std::make_unique<Texture>(device, physicalDevice, queue, *frameBackend, descriptorPool, descriptorSetLayout,
                                     prepared, width, height, mipmaps, semantic, uploadTimeoutNs);
}

Texture* TexturePool::load(const std::string& path, vkr::TextureSemantic semantic) {
    // The linear premultiplied version of a file has a key of its own, so it can be held next to
    // the plain one. The other semantics share the path as key, and a texture already there is
    // returned whichever of them it was loaded with.
    const std::string key =
        semantic == vkr::TextureSemantic::LinearPremultiplied ? path + LinearPremultipliedSuffix : path;
    if (Texture* existing = try_get(key)) return existing;
    // Only the head is read here, and nothing of a file over the limit: the rest of a larger
    // file is read on the decode thread, so that no file holds up the caller's frame.
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    Orvek::ReadLimits limits;
    limits.maxBytes = Orvek::MaxImageFileBytes;
    limits.headBytes = HeadBytes;
    limits.wholeSize = &size;
    std::string error;
    if (!assets.get(head, path, &error, limits)) throw std::runtime_error(readFailure(error, path));
    const bool whole = head.size() >= size;
    const Orvek::ImageHeader header = Orvek::inspectImage(head, size);
    const char* decoder = Orvek::decoderName(head);
    Orvek::DecodedImage image;
    Orvek::DecodeStatus status = header.status;
    if (status == Orvek::DecodeStatus::Ok) {
        if (!is_backend_valid()) throw std::runtime_error(UploadFailed + shown(path));
        // Decoded here only if the file is complete and the image small. The product is taken in
        // 64 bits: 50000 x 50000 is 2.5 billion, past a signed 32-bit integer. For a partial head
        // an empty vector is passed, which tells `startDecode` to have the whole file read on the
        // decode thread.
        if (!whole || std::int64_t{header.width} * header.height > InlineDecodePixels)
            return startDecode({key, path, semantic, decoder, header.width, header.height},
                               whole ? std::move(head) : std::vector<std::uint8_t>());
        status = Orvek::decodeImageRgba(head, image);
    }
    // Failures found during this call throw; those found later on the decode thread can no longer
    // reach the caller, and `finishDecode` logs them.
    if (status != Orvek::DecodeStatus::Ok) throw std::runtime_error(decodeFailure(status, decoder, path));
    Orvek::prepareUploadPixelsInPlace(image.pixels, semantic);
    Texture* texture = insert(key, makePreparedUpload(key, "TexturePool::load", image.pixels.data(), image.width,
                                                      image.height, true, semantic));
    notify_listeners_for_key(key, *texture);
    return texture;
}

// Registers a size-only texture under the key and queues the decode. The placeholder is left out
// of `keysByTexture` and the descriptor count until `finishDecode` fills it.
Texture* TexturePool::startDecode(PendingDecode load, std::vector<std::uint8_t> file) {
    if (!decoder) decoder = std::make_unique<Orvek::ImageDecodeQueue>();
    auto placeholder = std::make_unique<Texture>(load.width, load.height);
    load.texture = placeholder.get();
    if (!file.empty()) {
        load.job = decoder->submit(std::move(file), preparingFor(load.semantic));
    } else {
        const Orvek::Assets& source = assets;
        // The path is copied into the job, because `load` is moved into `pending` below; the asset
        // source is only referred to and must outlive the job. No head limit is set this time, so
        // the whole file is read.
        auto read = [&source, path = load.path](std::vector<std::uint8_t>& bytes, const std::function<bool()>& stopped,
                                                std::string& error) {
            Orvek::ReadLimits limits;
            limits.maxBytes = Orvek::MaxImageFileBytes;
            limits.stopRequested = stopped;
            return source.get(bytes, path, &error, limits);
        };
        load.job = decoder->submit(std::move(read), preparingFor(load.semantic));
    }
    textures[load.key] = std::move(placeholder);
    pending.push_back(std::move(load));
    return pending.back().texture;
}

void TexturePool::finishDecodes() {
    if (pending.empty() || !decoder) return;
    for (Orvek::ImageDecodeQueue::Result& result : decoder->takeFinished()) {
        auto found = std::find_if(pending.begin(), pending.end(),
                                  [&](const PendingDecode& p) { return p.job == result.job; });
        // A job without a pending load was dropped in the meantime; its result is discarded.
        if (found == pending.end()) continue;
        // Taken out of `pending` before it is finished: the listeners called from `finishDecode`
        // may load or unload textures, which changes the vector and would leave `found` dangling.
        const PendingDecode load = std::move(*found);
        pending.erase(found);
        finishDecode(load, result);
    }
}

void TexturePool::finishDecode(const PendingDecode& load, Orvek::ImageDecodeQueue::Result& result) {
    const Orvek::DecodedImage& image = result.image;
    std::string failure = result.readError.empty() ? decodeFailure(result.status, load.decoder, load.path)
                                                   : readFailure(result.readError, load.path);
    // The texture already has the size the head promised: a file replaced since is not taken.
    if (failure.empty() && (image.width != load.width || image.height != load.height))
        failure = ChangedWhileLoaded + shown(load.path);
    if (failure.empty() && !is_backend_valid()) failure = UploadFailed + shown(load.path);
    if (failure.empty()) {
        try {
            // The pixels were prepared on the decode thread.
            std::unique_ptr<Texture> loaded = makePreparedUpload(load.key, "TexturePool::load", image.pixels.data(),
                                                                 image.width, image.height, true, load.semantic);
            result.image = {};  // not held alongside the texture's upload any longer than needed
            // The placeholder object stays and takes over the contents, so pointers returned by
            // `load` remain good. Only now does it count as holding a descriptor set.
            load.texture->adopt(*loaded);
            ++liveDescriptorSets;
            keysByTexture[load.texture] = load.key;
            notify_listeners_for_key(load.key, *load.texture);
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // A failed load frees the placeholder, so the pointer `load` returned ends here. The key is
    // free again, and the next `load` of it starts anew.
    std::cerr << "[texture] Failed to load " << shown(load.path) << ": " << failure << std::endl;
    auto found = textures.find(load.key);
    if (found != textures.end() && found->second.get() == load.texture) textures.erase(found);  // size-only: no GPU work
}

// Ends an unfinished load. Its placeholder has no GPU objects, so it is erased at once, without
// `retire_texture`. Returns false for a key that is not loading, even if a finished texture has
// it.
bool TexturePool::dropPending(const std::string& key) {
    auto found = std::find_if(pending.begin(), pending.end(), [&](const PendingDecode& p) { return p.key == key; });
    if (found == pending.end()) return false;
    decoder->cancel(found->job);
    pending.erase(found);
    textures.erase(key);
    return true;
}

Texture* TexturePool::create_from_rgba(const std::string& key, const std::uint8_t* pixels, int width, int height,
                                       bool mipmaps, vkr::TextureSemantic semantic) {
    // A decode still under way would otherwise deliver the file's pixels over the ones given here.
    dropPending(key);
    if (Texture* existing = try_get(key)) {
        reupload_existing(*existing, pixels, width, height, mipmaps, semantic);
        notify_listeners_for_key(key, *existing);
        return existing;
    }
    if (!is_backend_valid() || width <= 0 || height <= 0) throw std::runtime_error(UploadFailed + shown(key));
    Texture* texture = insert(key, makeUpload(key, "TexturePool::create_from_rgba(new)", pixels, width, height, mipmaps,
                                              semantic));
    notify_listeners_for_key(key, *texture);
    return texture;
}

Texture* TexturePool::create_render_target(const std::string& key, int width, int height, bool mipmaps,
                                           VkFormat format) {
    const std::uint32_t levels = mipmaps ? Orvek::mipLevelCount(width, height) : 1;
    dropPending(key);
    auto found = textures.find(key);
    if (found != textures.end()) {
        Texture& existing = *found->second;
        const Point size = existing.getSize();
        // A target of the same size and mip count is handed back as it is, its contents not
        // cleared.
        if (static_cast<int>(size.x) == width && static_cast<int>(size.y) == height && existing.mipLevels == levels)
            return &existing;
        maybe_warn_descriptor_pool_pressure("TexturePool::create_render_target(replace)", key);
        // Made before the old target is touched: if the constructor throws, the pool still holds
        // the old one.
        auto replacement = std::make_unique<Texture>(device, physicalDevice, descriptorPool, descriptorSetLayout, width,
                                                     height, mipmaps, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, format);
        std::unique_ptr<Texture> old = std::move(found->second);
        keysByTexture.erase(old.get());
        // Submitted frames may still use the old target, so it is retired. The new one has another
        // address, and callers must go on with the pointer returned here.
        retire_texture(std::move(old));
        Texture* raw = replacement.get();
        found->second = std::move(replacement);
        ++liveDescriptorSets;
        keysByTexture[raw] = key;
        return raw;
    }
    maybe_warn_descriptor_pool_pressure("TexturePool::create_render_target(new)", key);
    return insert(key, std::make_unique<Texture>(device, physicalDevice, descriptorPool, descriptorSetLayout, width,
                                                 height, mipmaps, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, format));
}

void TexturePool::reupload_existing(Texture& texture, const std::uint8_t* pixels, int width, int height, bool mipmaps,
                                    vkr::TextureSemantic semantic) {
    if (width <= 0 || height <= 0) throw std::runtime_error(std::string(UploadFailed) + "empty image");
    const std::vector<std::uint8_t> prepared = Orvek::prepareUploadPixels(pixels, width, height, semantic);
    const Point size = texture.getSize();
    bool uploaded = false;
    // Another size or format takes the full upload. With both equal the in-place update is enough,
    // and it is passed no size because the texture already has it.
    if (size.x != static_cast<float>(width) || size.y != static_cast<float>(height) ||
        texture.format != Orvek::formatForSemantic(semantic))
        uploaded = texture.reupload_from_rgba(physicalDevice, queue, prepared.data(), width, height, mipmaps, semantic);
    else
        uploaded = texture.update_rgba_inplace(physicalDevice, queue, prepared.data());
    auto key = keysByTexture.find(&texture);
    if (!uploaded) throw std::runtime_error(UploadFailed + (key == keysByTexture.end() ? std::string() : shown(key->second)));
    if (key != keysByTexture.end()) notify_listeners_for_key(key->second, texture);
}

bool TexturePool::unload(const std::string& key) {
    if (dropPending(key)) return true;
    auto found = textures.find(key);
    if (found == textures.end()) return false;
    // Taken out of both maps first, so that no lookup by key finds the texture while it waits in
    // `retired`.
    std::unique_ptr<Texture> texture = std::move(found->second);
    textures.erase(found);
    keysByTexture.erase(texture.get());
    retire_texture(std::move(texture));
    return true;
}

void TexturePool::releaseOne() { liveDescriptorSets = std::max(liveDescriptorSets - 1, 0); }

void TexturePool::retire_texture(std::unique_ptr<Texture> texture) {
    if (!texture) return;
    // Zero means that nothing has been submitted, so no frame can be using the texture and it goes
    // at once. Otherwise it is tagged with the latest submitted value, since any frame up to that
    // one may refer to it.
    if (frameBackend != nullptr && frameBackend->lastSubmittedValue != 0) {
        retired.push_back({std::move(texture), frameBackend->lastSubmittedValue});
        return;
    }
    texture.reset();
    releaseOne();
}

void TexturePool::tick_cleanup() {
    // Ahead of the early return, because loads have to finish even when nothing is retired.
    finishDecodes();
    if (retired.empty() || frameBackend == nullptr || device == VK_NULL_HANDLE) return;
    const std::uint64_t completed = frameBackend->completed(device);
    // With `completed` = 7, entries tagged 6 and 7 move to the end and are destroyed, while one
    // tagged 8 stays. The number is taken before `erase`, which invalidates `keep`.
    auto keep = std::stable_partition(retired.begin(), retired.end(),
                                      [completed](const Retired& entry) { return entry.value > completed; });
    const auto released = std::distance(keep, retired.end());
    retired.erase(keep, retired.end());
    for (auto i = released; i > 0; --i) releaseOne();
}

void TexturePool::add_listener(const std::string& key, Listener callback, void* userData) {
    if (callback == nullptr) return;
    listeners[key].push_back({callback, userData});
}

void TexturePool::remove_listener(const std::string& key, void* userData) {
    auto found = listeners.find(key);
    if (found == listeners.end()) return;
    auto& list = found->second;
    // Matches by `userData` alone, so all callbacks registered with it for this key go together.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ListenerEntry& e) { return e.userData == userData; }),
               list.end());
    if (list.empty()) listeners.erase(found);
}

void TexturePool::notify_listeners_for_key(const std::string& key, Texture& texture) {
    auto found = listeners.find(key);
    if (found == listeners.end()) return;
    // A callback may add or remove listeners, which would invalidate the vector being walked. With
    // the copy, a listener removed during the round is still called, so its `userData` must stay
    // valid until the round ends.
    const std::vector<ListenerEntry> copy = found->second;
    for (const ListenerEntry& entry : copy) entry.callback(entry.userData, key, texture);
}

bool TexturePool::is_known_texture(const Texture* texture) const {
    if (is_active_texture(texture)) return true;
    return std::any_of(retired.begin(), retired.end(), [&](const Retired& e) { return e.texture.get() == texture; });
}

bool TexturePool::is_backend_valid() const {
    return device != VK_NULL_HANDLE && physicalDevice != VK_NULL_HANDLE && queue != VK_NULL_HANDLE &&
           frameBackend != nullptr && descriptorPool != VK_NULL_HANDLE && descriptorSetLayout != VK_NULL_HANDLE;
}

// Clears the handles but destroys no texture. From then on new loads throw, unfinished ones end in
// a logged failure, and `retire_texture` destroys at once, having no frame back end to ask.
void TexturePool::invalidate_backend() {
    device = VK_NULL_HANDLE;
    physicalDevice = VK_NULL_HANDLE;
    queue = VK_NULL_HANDLE;
    frameBackend = nullptr;
    descriptorPool = VK_NULL_HANDLE;
    descriptorSetLayout = VK_NULL_HANDLE;
}

// Does not ask for the completed value as `tick_cleanup` does, so the device must be done with the
// textures by now. The decode queue goes first, as its jobs refer to `assets`. A second call, such
// as the destructor's after an explicit one, finds everything empty.
void TexturePool::cleanup() {
    decoder.reset();
    pending.clear();
    keysByTexture.clear();
    textures.clear();
    retired.clear();
    liveDescriptorSets = 0;
    // The remainder is at most 511, so this value matches none and the next warning is not
    // suppressed.
    lastWarnedRemaining = 999999;
    invalidate_backend();
}

void TexturePool::maybe_warn_descriptor_pool_pressure(const char* context, const std::string& key) {
    // Warns but never refuses. With 479 live sets 32 remain and the warning comes; with 478 there
    // are 33 and it does not. A remainder equal to the last one reported is skipped, so repeated
    // uploads at one level do not flood the log.
    const std::int32_t remaining = 511 - liveDescriptorSets;
    if (remaining > 32 || remaining == lastWarnedRemaining) return;
    lastWarnedRemaining = remaining;
    Orvek::Debug::stream(Orvek::Debug::Vulkan)
        << "[vulkan] descriptor pool pressure (estimated): remaining=" << std::max(remaining, 0) << "/" << 512
        << " before allocation in " << context << " for key='" << shown(key) << "'" << std::endl;
}

}  // namespace vk
