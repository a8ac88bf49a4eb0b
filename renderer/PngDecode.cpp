// PNG through libpng: every bit depth, colour type and interlacing is transformed to RGBA8
// (16-bit channels scaled down, palettes and grey expanded, tRNS made alpha). libpng reports
// errors by longjmp, so nothing with a destructor lives in the frame that calls setjmp.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "renderer/ImageCodecs.hpp"

namespace Orvek::ImageCodecs {
namespace {

struct Reader {
    const std::vector<std::uint8_t>* file;
    std::size_t offset = 0;
};

void readBytes(png_structp png, png_bytep into, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (length > reader->file->size() - reader->offset) png_error(png, "read past the end of the file");
    std::memcpy(into, reader->file->data() + reader->offset, length);
    reader->offset += length;
}

void ignoreWarning(png_structp, png_const_charp) {}
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// What the decode fills, kept outside the frame that calls setjmp.
struct Work {
    Reader reader;
    std::vector<png_bytep> rows;
    DecodedImage* out = nullptr;
    DecodeStatus status = DecodeStatus::Corrupt;
};

void decodeInto(png_structp png, png_infop info, Work& work, const ImageHeader& header) {
    png_set_read_fn(png, &work.reader, readBytes);
    png_set_user_limits(png, static_cast<png_uint_32>(header.width), static_cast<png_uint_32>(header.height));
    // Text, profiles and suggested palettes are never used: they are skipped unread.
    static constexpr png_byte ignored[] = "iCCP\0iTXt\0sPLT\0tEXt\0zTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignored, 5);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    if (width != static_cast<png_uint_32>(header.width) || height != static_cast<png_uint_32>(header.height)) return;
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);  // only where there is no alpha yet
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) return;
    work.out->pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    work.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) work.rows[y] = work.out->pixels.data() + static_cast<std::size_t>(y) * width * 4;
    png_read_image(png, work.rows.data());
    work.out->width = header.width;
    work.out->height = header.height;
    work.status = DecodeStatus::Ok;
}

void runGuarded(png_structp png, png_infop info, Work& work, const ImageHeader& header) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        work.status = DecodeStatus::Corrupt;
        return;
    }
    decodeInto(png, info, work, header);
}

}  // namespace

DecodeStatus decodePng(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, ignoreWarning);
    if (png == nullptr) return DecodeStatus::Corrupt;
    png_infop info = png_create_info_struct(png);
    Work work;
    work.reader.file = &file;
    work.out = &out;
    if (info != nullptr) runGuarded(png, info, work, header);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (work.status != DecodeStatus::Ok) out = {};
    return work.status;
}

}  // namespace Orvek::ImageCodecs
