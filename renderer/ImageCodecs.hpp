#pragma once
// The per-format decoders behind `decodeImageRgba` (renderer/ImageDecode.cpp), which has
// already read the header and checked the claimed size against the limits and the file's
// length. Each decodes into `out` (RGBA, 8 bits per channel) and refuses an image whose
// size, as its library reads it, differs from the claimed one.
//
// Threads: pure; callable on any thread, several at once.
#include <cstdint>
#include <vector>

#include "renderer/ImageDecode.hpp"

namespace Orvek::ImageCodecs {

DecodeStatus decodePng(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out);
DecodeStatus decodeJpeg(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out);
// Palette images (renderer/PaletteImageDecode.cpp): an index past the palette is opaque black.
// GIF gives its first frame; BMP and TGA of other kinds go on to `decodeWithStb`.
DecodeStatus decodeGif(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out);
DecodeStatus decodeBmp(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out);
DecodeStatus decodeTga(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out);
// GIF, BMP and TGA through stb_image, which must not be given a palette image other than a GIF
// whose colour tables hold 256 entries.
DecodeStatus decodeWithStb(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out);

}  // namespace Orvek::ImageCodecs
