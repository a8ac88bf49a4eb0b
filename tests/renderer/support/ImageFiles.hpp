#pragma once
// Small image files made by the tests: PNG through libpng (any colour type, bit depth and
// interlacing), JPEG through libjpeg (baseline or progressive), GIF with a plain LZW coder,
// BMP and TGA through stb_image_write, palette BMP and TGA by hand. Each writer takes its pixels in the format's own
// layout, rows top first.
#include <cstdint>
#include <vector>

namespace ImageFiles {

using Bytes = std::vector<std::uint8_t>;

struct PngSpec {
    int width = 0;
    int height = 0;
    int colourType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    Bytes palette;  // RGB triples, for colour type 3
    Bytes pixels;   // packed rows as libpng takes them (16-bit samples big-endian)
};
Bytes png(const PngSpec& spec);

// `rgb`: width x height x 3 bytes. `fullChroma`: colour sampled at every pixel (4:4:4), not
// the encoder's default 4:2:0.
Bytes jpeg(int width, int height, const Bytes& rgb, bool progressive, int quality = 95, bool fullChroma = false);
// `indices` into `palette` (RGB triples, a power of two of them, at least 4), coded with
// `codeBits`-bit literals (0: as many as the palette needs), so that indices past a small
// palette can be written.
Bytes gif(int width, int height, const Bytes& palette, const Bytes& indices, int codeBits = 0);
// One index per pixel into `palette` (RGB triples, any number of them): a BMP of 1, 4 or 8
// bits per pixel, and a colour-mapped TGA of 8-bit indices with 24-bit entries.
Bytes paletteBmp(int width, int height, int bits, const Bytes& palette, const Bytes& indices);
Bytes colourMappedTga(int width, int height, const Bytes& palette, const Bytes& indices, bool runLength);
// `rgba`: width x height x 4 bytes.
Bytes bmp(int width, int height, const Bytes& rgba);
Bytes tga(int width, int height, const Bytes& rgba, bool runLength);

}  // namespace ImageFiles
