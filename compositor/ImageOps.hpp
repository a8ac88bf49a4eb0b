#pragma once
// `Orvek::ImageOps`: the process-wide store of images made at run time (gradients,
// window screenshots) under names beginning with "/ram/". Whoever puts an image here has
// just uploaded the same pixels as a texture of that name into one window's pool; the
// store keeps the CPU copy that scripts encode to PNG and destroy.
//
// The store holds at most `byteBudget` bytes of pixels (1 GiB unless changed): a put that
// would pass it throws std::length_error with a clear text and leaves the store as it
// was. Nothing is evicted, since a script may still encode or destroy any image by name.
//
// Threads: process thread only, no lock; every user (the image module's tasks, the
// screenshot queue) runs there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvek {

class ImageOps {
public:
    // RGBA8 rows from the top, each `width` × 4 bytes. Whether the colour is premultiplied
    // is the writer's business.
    struct Image {
        std::vector<std::uint8_t> pixels;
        std::int32_t width = 0;
        std::int32_t height = 0;

        bool usable() const { return width > 0 && height > 0 && !pixels.empty(); }
    };

    struct GradientStop {
        float offset = 0;
        float r = 0;
        float g = 0;
        float b = 0;
        float a = 0;
    };

    static constexpr std::size_t DefaultByteBudget = std::size_t{1} << 30;

    ImageOps() = default;
    ImageOps(const ImageOps&) = delete;
    ImageOps& operator=(const ImageOps&) = delete;

    // Inserts or replaces `name`, moving the pixels in. Throws std::length_error when the
    // store would pass its budget; the store is then unchanged.
    void put(const std::string& name, std::vector<std::uint8_t>&& pixels, std::int32_t width, std::int32_t height);
    // Empty when `bytes` of pixels may be put under `name` within the budget (counting the
    // entry it would replace), else the refusal that `put` would throw.
    std::string putError(const std::string& name, std::size_t bytes) const;
    // The usable entry of exactly `name` (no normalisation), else null.
    const Image* find(const std::string& name) const;
    // True when an entry (usable or not) was removed.
    bool erase(const std::string& name);
    bool contains(const std::string& name) const { return images.count(name) != 0; }

    std::size_t bytes() const { return totalBytes; }
    std::size_t size() const { return images.size(); }
    std::size_t byteBudget() const { return budget; }
    void setByteBudget(std::size_t bytes) { budget = bytes; }
    void clear();

    // Ascending offsets; stops with equal offsets keep their order.
    static void sort_gradient_stops(std::vector<GradientStop>& stops);

private:
    std::unordered_map<std::string, Image> images;
    std::size_t totalBytes = 0;
    std::size_t budget = DefaultByteBudget;
};

ImageOps& ImageOpsGlobal();

// A store name from a script's text: unchanged when it is longer than 4 bytes and begins
// with "/ram/", otherwise "/ram/" followed by the whole text.
std::string normalize_key(const std::string& text);
bool isRamKey(const std::string& text);

}  // namespace Orvek
