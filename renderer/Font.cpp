/*
 * Opens a face with FreeType, then answers glyph, kerning and metric queries, filling per-size
 * pages as they are asked for. A glyph that is not cached is rasterised, packed into its page's
 * image and given a new image id; the next request for that page's texture sees the differing id
 * and uploads the image. The face has one current pixel size, shared by rasterising at the scaled
 * size and by metrics at the unscaled one, so each reader sets the size it needs first. Loading
 * and changing the raster scale drop all pages, and with them every glyph reference handed out.
 */
#include "renderer/Font.hpp"

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_BITMAP_H
#include FT_STROKER_H

#include "core/Debug.hpp"
#include "core/Logger.hpp"
#include "core/TextEscape.hpp"
#include "renderer/TexturePool.hpp"

namespace vkr {
namespace {

constexpr const char* InitFailed = " (failed to initialize FreeType)";
constexpr const char* FaceFailed = " (failed to create the font face)";
constexpr const char* StrokerFailed = " (failed to create the stroker)";
constexpr const char* CharmapFailed = " (failed to set the Unicode character set)";
constexpr const char* SizeFailed = "Failed to set font size to ";
constexpr const char* BitmapSizeFailed = "Failed to set bitmap font size to ";
constexpr const char* OutlineFailed = "Failed to outline glyph (no fallback available)";
constexpr const char* AtlasFull =
    "Failed to add a new character to the font: the maximum texture size has been reached";
constexpr const char* AtlasUploadFailed = "Failed to upload the font atlas: ";
// Empty pixels on each side of a glyph in the atlas, so that filtered sampling at its edge does
// not pick up a neighbour.
constexpr int Padding = 2;

// Returned by reference when there is no face or the size is refused, so it must live as long as
// the program.
const Glyph ZeroGlyph{};

// Packs the thickness bits into the upper half, bold into bit 31 and the glyph index below it.
// Index 36, bold, thickness 1.0 gives 0x3F80000080000024. Thicknesses are told apart by exact
// bits, so each distinct value has its own glyphs.
std::uint64_t glyphKey(FT_UInt index, bool bold, float outlineThickness) {
    std::uint32_t thickness = 0;
    std::memcpy(&thickness, &outlineThickness, sizeof(thickness));
    return (std::uint64_t{thickness} << 32) | (bold ? 0x80000000ull : 0ull) | (index & 0x7fffffffu);
}

Glyph normalised(const Glyph& glyph) {
    Glyph out = glyph;
    out.bounds = AABB(glyph.bounds.min, glyph.bounds.max);
    out.textureRect = AABB(glyph.textureRect.min, glyph.textureRect.max);
    return out;
}

}  // namespace

// The FreeType handles, held jointly by a font and its copies; the last holder closes them.
struct Font::Shared {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Stroker stroker = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    // The stroker and the face belong to the library and go before it. Members are destroyed after
    // this body, so `bytes` is still there while the face closes. Null checks let a half-opened
    // set be dropped.
    ~Shared() {
        if (stroker != nullptr) FT_Stroker_Done(stroker);
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

Font::Font(vk::TexturePool& texturePool) : pool(&texturePool), poolToken(texturePool.aliveTokenRef()) {}

// The copy shares the face but has its own pages, so glyphs added later to one font do not appear
// in the other.
Font::Font(const Font& other)
    : pool(other.pool), poolToken(other.poolToken), shared(other.shared), info(other.info), label(other.label),
      pages(other.pages), glyphBuffer(other.glyphBuffer), useMipmapsForAtlas(other.useMipmapsForAtlas),
      lightHinting(other.lightHinting), imageCacheCounter(other.imageCacheCounter), rasterScale(other.rasterScale) {
    // The code-point index points into the other font's glyph maps.
    for (auto& [size, page] : pages) page.byCodePoint.clear();
}

// The argument is already a copy, which makes self-assignment harmless; the old state leaves with
// it. Swapping the maps moves no page, so the code-point indexes keep pointing at the right
// glyphs.
Font& Font::operator=(Font other) {
    std::swap(pool, other.pool);
    std::swap(poolToken, other.poolToken);
    std::swap(shared, other.shared);
    std::swap(info, other.info);
    std::swap(label, other.label);
    std::swap(pages, other.pages);
    std::swap(glyphBuffer, other.glyphBuffer);
    std::swap(useMipmapsForAtlas, other.useMipmapsForAtlas);
    std::swap(lightHinting, other.lightHinting);
    std::swap(imageCacheCounter, other.imageCacheCounter);
    std::swap(rasterScale, other.rasterScale);
    return *this;
}

Font::~Font() { cleanup(); }

// Leaves the family, the label and the image counter as they are. Since the counter goes on, ids
// given out after a reload never repeat earlier ones.
void Font::cleanup() {
    shared.reset();
    pages.clear();
    std::vector<std::uint8_t>().swap(glyphBuffer);
}

bool Font::hasFace() const { return shared && shared->face != nullptr; }

// The old face is closed first, so a failed load leaves the font without one. The new handles stay
// in a local until every step has succeeded; an early return frees whatever was opened by then.
// With `data` set the path is not used.
bool Font::openFace(const std::string& prefix, const std::string& path, const void* data, std::size_t size) {
    cleanup();
    auto opened = std::make_shared<Shared>();
    if (FT_Init_FreeType(&opened->library) != 0) {
        opened->library = nullptr;
        Logger::error(prefix + InitFailed);
        return false;
    }
    const FT_Error faceError =
        data != nullptr
            ? FT_New_Memory_Face(opened->library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), 0,
                                 &opened->face)
            : FT_New_Face(opened->library, path.c_str(), 0, &opened->face);
    if (faceError != 0) {
        opened->face = nullptr;
        Logger::error(prefix + FaceFailed);
        return false;
    }
    if (FT_Stroker_New(opened->library, &opened->stroker) != 0) {
        opened->stroker = nullptr;
        Logger::error(prefix + StrokerFailed);
        return false;
    }
    // Lookups pass Unicode code points to FreeType, so a face without such a character map is
    // refused.
    if (FT_Select_Charmap(opened->face, FT_ENCODING_UNICODE) != 0) {
        Logger::error(prefix + CharmapFailed);
        return false;
    }
    shared = std::move(opened);
    info.family = shared->face->family_name != nullptr ? shared->face->family_name : "";
    return true;
}

// Only the message gets the shortened, escaped path; the label keeps it unchanged.
bool Font::loadFromFile(const std::string& path) {
    if (!openFace("Failed to load font \"" + escapeControlCharacters(shortenedForMessage(path)) + "\"", path, nullptr, 0))
        return false;
    label = path;
    return true;
}

bool Font::loadFromMemory(const void* data, std::size_t size, const std::string& name) {
    const std::string prefix = name.empty() ? "Failed to load font from memory"
                                            : "Failed to load font \"" + escapeControlCharacters(shortenedForMessage(name)) +
                                                  "\" from memory";
    // FreeType takes the length as a signed long; an empty buffer opens nothing.
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(LONG_MAX)) {
        cleanup();
        Logger::error(prefix + FaceFailed);
        return false;
    }
    if (!openFace(prefix, {}, data, size)) return false;
    label = name;
    return true;
}

// The buffer is attached after the load because opening makes a new `Shared`. Until then the
// parameter keeps the bytes alive, even if the previous face held the same buffer.
bool Font::loadFromMemory(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& name) {
    const void* data = bytes ? bytes->data() : nullptr;
    const std::size_t size = bytes ? bytes->size() : 0;
    if (!loadFromMemory(data, size, name)) return false;
    shared->bytes = std::move(bytes);
    return true;
}

bool Font::isUsableSize(unsigned characterSize) const {
    // Catches a negative number passed as unsigned before any arithmetic. A size above the limit
    // is refused here even when the scale would bring it down.
    if (characterSize == 0 || characterSize > MaxRasterPixels) return false;
    // Rounds half away from zero, as `loadGlyph` does, so both see the same raster size: 30 at
    // scale 1.5 gives 45, while 1 at scale 0.4 gives 0 and is refused.
    const float raster = std::round(static_cast<float>(characterSize) * rasterScale);
    return raster >= 1.0f && raster <= static_cast<float>(MaxRasterPixels);
}

bool Font::checkSize(unsigned characterSize) const {
    if (isUsableSize(characterSize)) return true;
    // Once per distinct size: a text drawn every frame at a refused size logs one line.
    if (std::int64_t{characterSize} != lastRefusedSize) Logger::error(SizeFailed + std::to_string(characterSize));
    // The field is wider than the size and starts at -1, which no unsigned value equals, so a
    // first refusal is logged even for size 0.
    lastRefusedSize = characterSize;
    return false;
}

// Needs an open face. Only an invalid pixel size is logged; other errors just return false.
bool Font::setCurrentSize(unsigned pixelSize) const {
    FT_Face face = shared->face;
    // The current size belongs to the face, and copies of the font share that face, so it is read
    // back from FreeType and not remembered in the font.
    if (face->size != nullptr && face->size->metrics.x_ppem == pixelSize) return true;
    // A width of 0 tells FreeType to use the height for both.
    const FT_Error error = FT_Set_Pixel_Sizes(face, 0, pixelSize);
    if (error == FT_Err_Invalid_Pixel_Size) {
        if (FT_IS_SCALABLE(face)) {
            Logger::error(SizeFailed + std::to_string(pixelSize));
        } else {
            Logger::error(BitmapSizeFailed + std::to_string(pixelSize));
            Logger::debug("Available sizes are: ");
            // Strike sizes are 26.6 fixed point; adding 32 before the shift rounds to whole
            // pixels, so 800 (12.5) prints as 13.
            for (int i = 0; i < face->num_fixed_sizes; ++i)
                Logger::debug("\t" + std::to_string((face->available_sizes[i].y_ppem + 32) >> 6));
        }
    }
    return error == 0;
}

// Makes the page when there is none and checks nothing, so callers must have checked the size. Map
// entries do not move, so the pointer survives the making of other pages.
Font::Page* Font::pageFor(unsigned characterSize) const { return &pages[characterSize]; }

const Font::Page* Font::findPage(unsigned characterSize) const {
    auto found = pages.find(characterSize);
    return found == pages.end() ? nullptr : &found->second;
}

// The address gives every living font its own keys: a copy uploads its own textures, and listeners
// of one font are not called for the other.
std::string Font::atlasKey(unsigned characterSize) const {
    return "font/atlas/" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "/" +
           std::to_string(characterSize);
}

Font::Page* Font::usablePage(unsigned characterSize) const {
    // Pages exist only for sizes that passed the check at the current raster scale (a new
    // scale drops them all), so a found page needs no second check.
    auto found = pages.find(characterSize);
    if (found != pages.end()) return &found->second;
    return checkSize(characterSize) ? pageFor(characterSize) : nullptr;
}

// The reference points into the page and is good until the pages are dropped by a load, `cleanup`
// or a new raster scale.
const Glyph& Font::getGlyph(std::uint32_t codePoint, unsigned characterSize, bool bold, float outlineThickness) const {
    if (!hasFace()) return ZeroGlyph;
    Page* usable = usablePage(characterSize);
    if (usable == nullptr) return ZeroGlyph;
    Page& page = *usable;
    // Only glyphs without an outline are indexed by code point, which saves them the FreeType
    // lookup; the index key has no room for a thickness.
    const bool indexed = outlineThickness == 0.0f;
    const std::uint64_t pointKey = codePointKey(codePoint, bold);
    if (indexed)
        if (const Glyph* const* known = page.byCodePoint.find(pointKey)) return **known;
    // Keyed by glyph index, so code points that the face maps to one glyph share one atlas cell,
    // as all those it lacks do with index 0.
    const std::uint64_t key = glyphKey(FT_Get_Char_Index(shared->face, codePoint), bold, outlineThickness);
    auto cached = page.glyphs.find(key);
    // A glyph that failed to load is stored empty as well, so it is not tried again while the page
    // lives.
    if (cached == page.glyphs.end())
        cached = page.glyphs.emplace(key, normalised(loadGlyph(codePoint, characterSize, bold, outlineThickness))).first;
    // Stores the address of the cached entry, so entries of `glyphs` must not move or be erased
    // while the index holds them.
    if (indexed) page.byCodePoint.insert(pointKey, &cached->second);
    return cached->second;
}

// Loads, optionally thickens and strokes, renders and packs one glyph. A FreeType failure gives an
// empty glyph. Sizes leave here in logical pixels, the texture rectangle in atlas pixels.
Glyph Font::loadGlyph(std::uint32_t codePoint, unsigned characterSize, bool bold, float outlineThickness) const {
    Glyph glyph;
    FT_Face face = shared->face;
    const auto rasterSize = static_cast<unsigned>(std::lround(static_cast<float>(characterSize) * rasterScale));
    if (!setCurrentSize(rasterSize)) return glyph;
    FT_Int32 flags = FT_LOAD_FORCE_AUTOHINT;
    // A stroke needs an outline, so embedded bitmaps are passed over.
    if (outlineThickness != 0.0f) flags |= FT_LOAD_NO_BITMAP;
    if (lightHinting) flags |= FT_LOAD_TARGET_LIGHT;
    if (FT_Load_Char(face, codePoint, flags) != 0) return glyph;
    FT_Glyph desc = nullptr;
    // Takes a copy out of the face's slot, which the calls below may change and replace; it has to
    // be freed here.
    if (FT_Get_Glyph(face->glyph, &desc) != 0) return glyph;
    struct Release {
        // A reference, because stroking and rendering free the old glyph and put a new one into
        // `desc`; a copied pointer would free the wrong one.
        FT_Glyph& glyph;
        ~Release() {
            if (glyph != nullptr) FT_Done_Glyph(glyph);
        }
    } release{desc};

    if (desc->format == FT_GLYPH_FORMAT_OUTLINE) {
        // 64 is one pixel in 26.6 fixed point, matching the extra pixel of advance below.
        if (bold) FT_Outline_Embolden(&reinterpret_cast<FT_OutlineGlyph>(desc)->outline, 64);
        if (outlineThickness != 0.0f) {
            // The radius is 26.6 fixed point too: a thickness of 1.5 becomes 96. Stroking must
            // come before rendering, as a bitmap has no outline to stroke.
            FT_Stroker_Set(shared->stroker, static_cast<FT_Fixed>(outlineThickness * 64.0f), FT_STROKER_LINECAP_ROUND,
                           FT_STROKER_LINEJOIN_ROUND, 0);
            if (FT_Glyph_Stroke(&desc, shared->stroker, 1) != 0) return glyph;
        }
        if (FT_Glyph_To_Bitmap(&desc, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) return glyph;
    } else {
        if (FT_Glyph_To_Bitmap(&desc, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) return glyph;
        // Emboldening enlarges the bitmap, so its width and height are read only afterwards.
        if (bold) FT_Bitmap_Embolden(shared->library, &reinterpret_cast<FT_BitmapGlyph>(desc)->bitmap, 64, 64);
        // The glyph is still used, without its outline.
        if (outlineThickness != 0.0f) Logger::error(OutlineFailed);
    }
    const auto* bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(desc);
    const FT_Bitmap& bitmap = bitmapGlyph->bitmap;

    // The advance is 16.16 fixed point and loses its fraction: 15.5 pixels in bold give 15 + 1 =
    // 16, or 8 logical pixels at scale 2.
    glyph.advance = static_cast<float>((desc->advance.x >> 16) + (bold ? 1 : 0)) / rasterScale;
    glyph.lsbDelta = static_cast<std::int32_t>(face->glyph->lsb_delta);
    glyph.rsbDelta = static_cast<std::int32_t>(face->glyph->rsb_delta);

    const std::uint32_t width = bitmap.width, height = bitmap.rows;
    // A space has no pixels but does have an advance, so it returns after the advance is set. It
    // takes no cell and causes no upload.
    if (width == 0 || height == 0) return glyph;
    // A 10 x 12 bitmap asks for a 14 x 16 cell.
    const std::uint32_t cellWidth = width + 2 * Padding, cellHeight = height + 2 * Padding;
    Page& page = *pageFor(characterSize);
    AABB cell;
    const bool packed = page.findGlyphRect(cellWidth, cellHeight, cell, [&](int fromW, int fromH, int toW, int toH) {
        Orvek::Debug::stream(Orvek::Debug::UiTrace)
            << "[ui-trace:font-atlas-resize] font=" << static_cast<const void*>(this)
            << " charSize=" << face->size->metrics.x_ppem << " from=" << fromW << "x" << fromH << " to=" << toW << "x"
            << toH << std::endl;
    });
    const float left = static_cast<float>(bitmapGlyph->left), top = static_cast<float>(bitmapGlyph->top);
    // FreeType measures `top` upwards from the baseline, while logical y runs down, hence the
    // sign. Left 1, top 12 and 10 x 15 pixels at scale 2 give (0.5, -6) to (5.5, 1.5).
    glyph.bounds = AABB(left / rasterScale, -top / rasterScale, (left + static_cast<float>(width)) / rasterScale,
                        (static_cast<float>(height) - top) / rasterScale);
    if (packed) {
        // Leaves the padding out: a cell from (20, 5) to (34, 21) gives (22, 7) to (32, 19).
        glyph.textureRect = AABB(cell.min.x + Padding, cell.min.y + Padding, cell.max.x - Padding, cell.max.y - Padding);
        // Every pixel is white and only alpha carries the shape, so filtering against the
        // transparent padding brings in no dark fringe.
        glyphBuffer.assign(static_cast<std::size_t>(cellWidth) * cellHeight * 4, 255);
        for (std::size_t i = 3; i < glyphBuffer.size(); i += 4) glyphBuffer[i] = 0;
        const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        for (std::uint32_t y = 0; y < height; ++y) {
            // The pitch may exceed the width, and is negative for bitmaps stored bottom up; the
            // signed type keeps that step backwards from wrapping.
            const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            // Alpha byte of the row's first pixel inside the padding: with a cell 14 wide, row 0
            // starts at ((0 + 2) * 14 + 2) * 4 + 3 = 123.
            std::uint8_t* out = &glyphBuffer[((y + Padding) * cellWidth + Padding) * 4 + 3];
            // Mono bitmaps hold eight pixels a byte, highest bit first: x = 10 is byte 1 shifted
            // right by 5. Otherwise a byte is the coverage itself.
            for (std::uint32_t x = 0; x < width; ++x, out += 4)
                *out = mono ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
        }
        page.writeCell(static_cast<std::uint32_t>(cell.min.x), static_cast<std::uint32_t>(cell.min.y),
                       glyphBuffer.data(), cellWidth, cellHeight);
    } else {
        Logger::error(AtlasFull);
        // The glyph samples the page's corner square instead; its bounds and advance stay, so the
        // text keeps its layout.
        glyph.textureRect = AABB(0.0f, 0.0f, Page::WhiteSquare, Page::WhiteSquare);
    }
    // Makes the id differ from the uploaded one, which is what sends the page to the pool on the
    // next `getTexture`.
    page.imageCacheId = ++imageCacheCounter;
    return glyph;
}

// Index 0 is FreeType's answer for a code point the face lacks; `getGlyph` still returns the
// face's missing-glyph shape for it.
bool Font::hasGlyph(std::uint32_t codePoint) const {
    return hasFace() && FT_Get_Char_Index(shared->face, codePoint) != 0;
}

float Font::getKerning(std::uint32_t first, std::uint32_t second, unsigned characterSize, bool bold) const {
    // Code point 0 stands for no neighbour.
    if (first == 0 || second == 0 || !hasFace()) return 0.0f;
    Page* usable = usablePage(characterSize);
    if (usable == nullptr) return 0.0f;
    Page& page = *usable;
    // Code points past 31 bits are never cached: their keys could collide.
    const bool cacheable = first < 0x80000000u && second < 0x80000000u;
    const std::uint64_t key = kerningKey(first, second, bold);
    if (cacheable)
        if (const float* known = page.kerning.find(key)) return *known;
    FT_Face face = shared->face;
    // The hinting shifts come from the glyphs, so asking for kerning may rasterise both.
    const std::int32_t rsb = getGlyph(first, characterSize, bold, 0).rsbDelta;
    const std::int32_t lsb = getGlyph(second, characterSize, bold, 0).lsbDelta;
    // Has to follow the glyph lookups, which may leave the face at the raster size: at scale 2,
    // size 16 loads glyphs at 32. A failure returns before the cache is written, so it is tried
    // again.
    if (!setCurrentSize(characterSize)) return 0.0f;
    const FT_UInt a = FT_Get_Char_Index(face, first), b = FT_Get_Char_Index(face, second);
    FT_Vector kerning{0, 0};
    if (FT_HAS_KERNING(face)) FT_Get_Kerning(face, a, b, FT_KERNING_UNFITTED, &kerning);
    // Adding 32 before the floor rounds 26.6 to the nearest pixel: lsb -10, rsb 20 and kerning -70
    // sum to -100, and floor(-68 / 64) is -2.
    const float value = FT_IS_SCALABLE(face)
                            ? std::floor(static_cast<float>(lsb - rsb + kerning.x + 32) / 64.0f)
                            : static_cast<float>(kerning.x);
    if (cacheable) page.kerning.insert(key, value);
    return value;
}

namespace {
// 26.6 fixed point to pixels: 1000 gives 15.625.
float sizeMetric(FT_Pos value) { return static_cast<float>(value) / 64.0f; }
}  // namespace

// Metrics are read at the unscaled size, so they need no division by the raster scale. Without a
// usable face the size itself stands in, where the other metrics give 0.
float Font::getAscender(unsigned characterSize) const {
    if (!hasFace() || !checkSize(characterSize) || !setCurrentSize(characterSize))
        return static_cast<float>(characterSize);
    return sizeMetric(shared->face->size->metrics.ascender);
}

// Negative for a face that reaches below the baseline, as FreeType measures upwards.
float Font::getDescender(unsigned characterSize) const {
    if (!hasFace() || !checkSize(characterSize) || !setCurrentSize(characterSize)) return 0.0f;
    return sizeMetric(shared->face->size->metrics.descender);
}

float Font::getLineSpacing(unsigned characterSize) const {
    if (!hasFace() || !checkSize(characterSize) || !setCurrentSize(characterSize)) return 0.0f;
    return sizeMetric(shared->face->size->metrics.height);
}

float Font::getUnderlinePosition(unsigned characterSize) const {
    if (!hasFace() || !checkSize(characterSize) || !setCurrentSize(characterSize)) return 0.0f;
    FT_Face face = shared->face;
    if (!FT_IS_SCALABLE(face)) return static_cast<float>(characterSize) / 10.0f;
    // The scale turns font units into 26.6 pixels. The sign is flipped for y down, so a product of
    // -96 becomes 1.5 below the baseline.
    return -static_cast<float>(FT_MulFix(face->underline_position, face->size->metrics.y_scale)) / 64.0f;
}

float Font::getUnderlineThickness(unsigned characterSize) const {
    if (!hasFace() || !checkSize(characterSize) || !setCurrentSize(characterSize)) return 0.0f;
    FT_Face face = shared->face;
    // Bitmap faces have no scalable underline values, so a share of the size is used: 28 gives 2.
    if (!FT_IS_SCALABLE(face)) return static_cast<float>(characterSize) / 14.0f;
    return static_cast<float>(FT_MulFix(face->underline_thickness, face->size->metrics.y_scale)) / 64.0f;
}

vk::Texture* Font::getTexture(unsigned characterSize) const {
    // Asks without logging, unlike the glyph and metric queries.
    if (!isUsableSize(characterSize)) return nullptr;
    Page& page = *pageFor(characterSize);
    if (!isPoolAlive()) {
        // The texture went with its pool, so the pointer is forgotten and `isTextureValid` reports
        // false.
        page.texture = nullptr;
        page.textureCacheId = 0;
        return nullptr;
    }
    // While the backend is not valid nothing is uploaded; the page's last texture, possibly null,
    // is returned.
    if (!pool->is_backend_valid()) return page.texture;
    if (page.texture == nullptr || page.textureCacheId != page.imageCacheId) {
        // The pool throws when an upload fails; a text asks again on its next build, so
        // the failure is logged once until an upload succeeds.
        try {
            const std::string key = atlasKey(characterSize);
            // An entry may remain under this key from an earlier upload or a dropped page. It is
            // refilled in place, so the texture object keeps its address.
            if (vk::Texture* existing = pool->try_get(key)) {
                pool->reupload_existing(*existing, page.pixels.data(), page.imageWidth, page.imageHeight,
                                        useMipmapsForAtlas, TextureSemantic::Color);
                page.texture = existing;
            } else {
                page.texture = pool->create_from_rgba(key, page.pixels.data(), page.imageWidth, page.imageHeight,
                                                      useMipmapsForAtlas, TextureSemantic::Color);
            }
        } catch (const std::exception& error) {
            if (!page.uploadFailing) Logger::error(std::string(AtlasUploadFailed) + error.what());
            page.uploadFailing = true;
            // The ids still differ, so the next call tries the upload again.
            return nullptr;
        }
        page.uploadFailing = false;
        // Set only after a successful upload; from here on calls return the texture directly until
        // a glyph is added or the atlas is invalidated.
        page.textureCacheId = page.imageCacheId;
    }
    return page.texture;
}

// 0 means no page, no upload yet or an invalidated one.
std::uint64_t Font::getTextureCacheId(unsigned characterSize) const {
    const Page* page = findPage(characterSize);
    return page != nullptr ? page->textureCacheId : 0;
}

std::uint64_t Font::getImageCacheId(unsigned characterSize) const {
    const Page* page = findPage(characterSize);
    return page != nullptr ? page->imageCacheId : 0;
}

// The order matters: the pool must be alive before it is asked, and must know the texture before
// the pointer is followed, since it may have been freed. Glyphs still waiting for upload do not
// make the texture invalid.
bool Font::isTextureValid(unsigned characterSize) const {
    const Page* page = findPage(characterSize);
    return isPoolAlive() && page != nullptr && page->texture != nullptr && page->textureCacheId != 0 &&
           pool->is_known_texture(page->texture) && page->texture->descriptorSet != VK_NULL_HANDLE;
}

// Needs no page for the size yet. Removal takes the same size and `userData`; once the pool is
// gone both do nothing.
void Font::addAtlasListener(unsigned characterSize, AtlasListener callback, void* userData) const {
    if (isPoolAlive()) pool->add_listener(atlasKey(characterSize), callback, userData);
}

void Font::removeAtlasListener(unsigned characterSize, void* userData) const {
    if (isPoolAlive()) pool->remove_listener(atlasKey(characterSize), userData);
}

// Image ids given to glyphs start at 1, so 0 never matches one and the next `getTexture` uploads
// again. Glyphs and pixels are kept.
void Font::invalidateAtlases() {
    for (auto& [size, page] : pages) page.textureCacheId = 0;
}

void Font::setUseMipmapsForAtlas(bool value) {
    if (value == useMipmapsForAtlas) return;
    // Mipmaps are chosen at upload, so existing pages must be sent again.
    useMipmapsForAtlas = value;
    invalidateAtlases();
}

void Font::setLightHinting(bool value) {
    if (value == lightHinting) return;
    lightHinting = value;
    invalidateAtlases();
}

void Font::setRasterScale(float scale) {
    // Written as a negation so that NaN fails it too; zero, negative and infinite scales also fall
    // back to 1.
    if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
    if (std::fabs(scale - rasterScale) <= 0.000001f) return;
    rasterScale = scale;
    // Cached glyphs were rasterised and measured at the old scale, and `usablePage` trusts
    // existing pages to have passed the size check at the current one. Glyph references obtained
    // earlier end here.
    pages.clear();
    std::vector<std::uint8_t>().swap(glyphBuffer);
}

}  // namespace vkr
