/*
 * Turns image bytes that a script logged as decimal text back into a byte vector, then into pixels
 * a test can compare. The image decoder is compiled privately into this file.
 */
#include "support/PngBytes.hpp"

#include <sstream>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace TestSupport {

std::vector<unsigned char> loggedBytes(const std::vector<std::string>& rows, const std::string& prefix) {
    for (const auto& row : rows) {
        // A match at position 0 is required; the prefix further along a row does not count.
        if (row.rfind(prefix, 0) != 0) continue;
        std::vector<unsigned char> out;
        std::stringstream in(row.substr(prefix.size()));
        // With prefix "info png ", the row "info png 137,80" yields the bytes 137 and 80.
        for (std::string item; std::getline(in, item, ',');) out.push_back(static_cast<unsigned char>(std::stoi(item)));
        return out;
    }
    return {};
}

std::vector<int> decodePng(const std::vector<unsigned char>& png, int& width, int& height) {
    int channels = 0;
    width = height = 0;
    // The final 4 forces four channels per pixel, whatever the file stores.
    unsigned char* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (!pixels) return {};
    std::vector<int> out(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return out;
}

}  // namespace TestSupport
