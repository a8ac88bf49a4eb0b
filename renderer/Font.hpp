#pragma once
// `vkr::Font`: a FreeType face turned into glyphs that texts draw. Per character size it
// keeps one atlas page (renderer/GlyphAtlas.hpp): glyphs are rasterised on first use,
// packed into the page image, and the image goes to the texture pool lazily, under the key
// "font/atlas/<font address>/<size>", when a text asks for the texture. Texts listen on
// that key to learn when the atlas texture is made again.
//
// Ownership: the renderer keeps its fonts in shared pointers and texts hold a share, so a
// font outlives every text that uses it, also across a device-loss recovery or a window's
// close. The font then still lays text out, but the pool it uploaded to may be gone: it
// holds only a weak token of the pool and stops touching it (`isPoolAlive`). Bytes a face
// was opened from are kept alive by the font itself when it is given a shared buffer.
//
// Sizes: a character size times the raster scale must lie in 1..MaxRasterPixels; any
// other size (0, a negative number passed as unsigned, an absurd one) is refused with one
// error line, makes no page and yields empty glyphs. A page never grows past 4096 x 4096.
//
// Threads: process thread only; the glyph cache fills lazily from const operations. No locks.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderer/GlyphAtlas.hpp"

namespace vk {
class Texture;
class TexturePool;
}  // namespace vk

namespace vkr {

class Font {
public:
    using Page = GlyphAtlasPage;
    using AtlasListener = void (*)(void* userData, const std::string& key, vk::Texture& texture);

    struct Info {
        std::string family;
    };

    // Largest rasterised size in pixels (character size times raster scale).
    static constexpr std::uint32_t MaxRasterPixels = 2048;

    explicit Font(vk::TexturePool& pool);
    Font(const Font& other);
    Font& operator=(Font other);
    ~Font();

    bool loadFromFile(const std::string& path);
    // The bytes must stay valid and unchanged while the font uses the face.
    bool loadFromMemory(const void* data, std::size_t size, const std::string& name = {});
    // The font keeps the buffer alive itself.
    bool loadFromMemory(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& name = {});
    void cleanup();
    const Info& getInfo() const { return info; }
    // The file path or memory name of the last successful load.
    const std::string& getLabel() const { return label; }
    bool hasFace() const;

    const Glyph& getGlyph(std::uint32_t codePoint, unsigned characterSize, bool bold, float outlineThickness = 0) const;
    bool hasGlyph(std::uint32_t codePoint) const;
    float getKerning(std::uint32_t first, std::uint32_t second, unsigned characterSize, bool bold = false) const;
    float getLineSpacing(unsigned characterSize) const;
    float getAscender(unsigned characterSize) const;
    float getDescender(unsigned characterSize) const;
    float getUnderlinePosition(unsigned characterSize) const;
    float getUnderlineThickness(unsigned characterSize) const;

    vk::Texture* getTexture(unsigned characterSize) const;
    std::uint64_t getTextureCacheId(unsigned characterSize) const;
    std::uint64_t getImageCacheId(unsigned characterSize) const;
    bool isTextureValid(unsigned characterSize) const;
    void addAtlasListener(unsigned characterSize, AtlasListener callback, void* userData) const;
    void removeAtlasListener(unsigned characterSize, void* userData) const;
    void invalidateAtlases();
    // The texture pool this font uploads to still exists.
    bool isPoolAlive() const { return !poolToken.expired(); }

    void setUseMipmapsForAtlas(bool value);
    void setLightHinting(bool value);
    void setRasterScale(float scale);
    float getRasterScale() const { return rasterScale; }

    // A size whose raster size lies in 1..MaxRasterPixels.
    bool isUsableSize(unsigned characterSize) const;
    // The page of a size, null when there is none yet (tests inspect it).
    const Page* findPage(unsigned characterSize) const;
    std::string atlasKey(unsigned characterSize) const;
    // Keys of a page's code-point and kerning indexes (kerning keys only for code points
    // below 2^31).
    static std::uint64_t codePointKey(std::uint32_t codePoint, bool bold) {
        return (std::uint64_t{codePoint} << 1) | (bold ? 1u : 0u);
    }
    static std::uint64_t kerningKey(std::uint32_t first, std::uint32_t second, bool bold) {
        return (std::uint64_t{first} << 32) | (std::uint64_t{second} << 1) | (bold ? 1u : 0u);
    }

private:
    struct Shared;

    Page* pageFor(unsigned characterSize) const;
    // The page of a size that may be used, made on first use; null for a refused size.
    Page* usablePage(unsigned characterSize) const;
    bool setCurrentSize(unsigned pixelSize) const;
    // Refuses, once per distinct value, a size outside the usable range.
    bool checkSize(unsigned characterSize) const;
    Glyph loadGlyph(std::uint32_t codePoint, unsigned characterSize, bool bold, float outlineThickness) const;
    bool openFace(const std::string& label, const std::string& path, const void* data, std::size_t size);

    vk::TexturePool* pool;
    std::weak_ptr<int> poolToken;
    std::shared_ptr<Shared> shared;
    Info info;
    std::string label;
    mutable std::map<unsigned, Page> pages;
    mutable std::vector<std::uint8_t> glyphBuffer;
    bool useMipmapsForAtlas = true;
    bool lightHinting = false;
    mutable std::uint64_t imageCacheCounter = 0;
    float rasterScale = 1.0f;
    mutable std::int64_t lastRefusedSize = -1;
};

}  // namespace vkr
