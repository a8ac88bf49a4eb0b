#pragma once
// The renderer's font record: a FreeType face opened from bytes or a file, kept with the
// raster scale it is drawn at. The glyph atlas that text drawing fills is built on top of it.
//
// Threads: process thread only.
#include <cstdint>
#include <memory>
#include <string>

namespace vk {
class TexturePool;
}

namespace vkr {

class Font {
public:
    explicit Font(vk::TexturePool& pool);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The bytes must stay alive as long as the font.
    bool loadFromMemory(const std::uint8_t* data, std::size_t size, const std::string& label);
    bool loadFromFile(const std::string& path);
    void setRasterScale(float scale) { rasterScale = scale; }
    float getRasterScale() const { return rasterScale; }
    const std::string& getLabel() const { return label; }

private:
    struct Face;
    vk::TexturePool& pool;
    std::unique_ptr<Face> face;
    std::string label;
    float rasterScale = 1.0f;
};

}  // namespace vkr
