// JPEG through libjpeg-turbo, baseline, progressive and arithmetic-coded, grey, YCbCr and
// CMYK, into RGBA8. libjpeg reports errors by calling `error_exit`, which must not return:
// ours longjmps back, so nothing with a destructor lives in the frame that calls setjmp.
// Bounds beyond the claimed size, which the caller checked: the library's working memory
// (a progressive image keeps every coefficient: allowed for every size within the limits),
// the number of scans and of corrupt-data warnings, each of which would otherwise let a small
// file cost long decoding time.
#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "renderer/ImageCodecs.hpp"

namespace Orvek::ImageCodecs {
namespace {

constexpr int MaxScans = 64;  // encoders write about ten; each scan walks every coefficient again
constexpr int MaxWarnings = 64;

struct Guard {
    jpeg_error_mgr errors;  // first, so the library's error pointer is the guard's
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    int warnings = 0;
};

[[noreturn]] void bail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Guard*>(cinfo->err)->jump, 1); }

void countMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && ++reinterpret_cast<Guard*>(cinfo->err)->warnings > MaxWarnings) bail(cinfo);
}

void watchScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MaxScans) bail(cinfo);
}

// Adobe's CMYK is stored inverted; plain CMYK is not.
void cmykToRgba(std::uint8_t* row, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x) {
        std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
        const unsigned k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = inverted ? p[c] : 255u - p[c];
            p[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
        }
        p[3] = 255;
    }
}

// What the decode fills, kept outside the frame that calls setjmp.
struct Work {
    jpeg_decompress_struct cinfo;
    Guard guard;
    DecodedImage* out = nullptr;
    DecodeStatus status = DecodeStatus::Corrupt;
};

// What the library may allocate for this image. A progressive (or multi-scan) image keeps
// every coefficient of every component, two bytes each, until its last scan: 384 MiB for an
// 8192 x 8192 image in 4:4:4, so that much is allowed on top of what a baseline decode needs
// (its buffers are a few rows). The claimed size was checked against the decoded-size limit,
// so this stays below twice that limit.
long memoryLimit(const jpeg_decompress_struct& cinfo) {
    std::uint64_t coefficients = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        coefficients += std::uint64_t{component.width_in_blocks} * component.height_in_blocks * DCTSIZE2 *
                        sizeof(JCOEF);
    }
    constexpr std::uint64_t Buffers = 64ull * 1024 * 1024;
    return static_cast<long>(std::max(MaxDecodedImageBytes, coefficients + Buffers));
}

void decodeInto(Work& work, const std::vector<std::uint8_t>& file, const ImageHeader& header) {
    j_decompress_ptr cinfo = &work.cinfo;
    cinfo->mem->max_memory_to_use = static_cast<long>(MaxDecodedImageBytes);
    jpeg_mem_src(cinfo, file.data(), static_cast<unsigned long>(file.size()));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return;
    if (cinfo->image_width != static_cast<JDIMENSION>(header.width) ||
        cinfo->image_height != static_cast<JDIMENSION>(header.height))
        return;
    cinfo->mem->max_memory_to_use = memoryLimit(*cinfo);
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
        cinfo->output_components != 4)
        return;
    const std::size_t stride = static_cast<std::size_t>(cinfo->output_width) * 4;
    work.out->pixels.assign(stride * cinfo->output_height, 0);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = work.out->pixels.data() + stride * cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return;
        if (cmyk) cmykToRgba(row, cinfo->output_width, cinfo->saw_Adobe_marker != 0);
    }
    jpeg_finish_decompress(cinfo);
    work.out->width = header.width;
    work.out->height = header.height;
    work.status = DecodeStatus::Ok;
}

void runGuarded(Work& work, const std::vector<std::uint8_t>& file, const ImageHeader& header) {
    if (setjmp(work.guard.jump) != 0) {
        work.status = DecodeStatus::Corrupt;
        return;
    }
    decodeInto(work, file, header);
}

}  // namespace

DecodeStatus decodeJpeg(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out) {
    Work work{};
    work.out = &out;
    work.cinfo.err = jpeg_std_error(&work.guard.errors);
    work.guard.errors.error_exit = bail;
    work.guard.errors.emit_message = countMessage;
    work.guard.progress.progress_monitor = watchScans;
    if (setjmp(work.guard.jump) != 0) {
        jpeg_destroy_decompress(&work.cinfo);
        return DecodeStatus::Corrupt;
    }
    jpeg_create_decompress(&work.cinfo);
    work.cinfo.progress = &work.guard.progress;
    runGuarded(work, file, header);
    jpeg_destroy_decompress(&work.cinfo);
    if (work.status != DecodeStatus::Ok) out = {};
    return work.status;
}

}  // namespace Orvek::ImageCodecs
