#include "renderer/Font.hpp"

#include <climits>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace vkr {

struct Font::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

Font::Font(vk::TexturePool& texturePool) : pool(texturePool) {}
Font::~Font() = default;

bool Font::loadFromMemory(const std::uint8_t* data, std::size_t size, const std::string& name) {
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(LONG_MAX)) return false;
    auto opened = std::make_unique<Face>();
    if (FT_Init_FreeType(&opened->library) != 0) return false;
    if (FT_New_Memory_Face(opened->library, data, static_cast<FT_Long>(size), 0, &opened->face) != 0) return false;
    face = std::move(opened);
    label = name;
    return true;
}

bool Font::loadFromFile(const std::string& path) {
    auto opened = std::make_unique<Face>();
    if (FT_Init_FreeType(&opened->library) != 0) return false;
    if (FT_New_Face(opened->library, path.c_str(), 0, &opened->face) != 0) return false;
    face = std::move(opened);
    label = path;
    return true;
}

}  // namespace vkr
