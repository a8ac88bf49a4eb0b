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
// GIF (first frame), BMP and TGA.
DecodeStatus decodeWithStb(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out);

}  // namespace Orvek::ImageCodecs
