#pragma once
// Captures of a window in script-level tests: `CaptureHelper` gives a script shoot(label),
// which captures window 1 once a presented frame has settled and logs the PNG bytes;
// `capture` decodes them back on the test's side.
#include <array>
#include <string>
#include <vector>

#include "support/PngBytes.hpp"
#include "support/Process.hpp"

namespace WindowCapture {

struct Image {
    std::vector<int> pixels;
    int width = 0;
    int height = 0;
    // RGB of the pixel at world x (camera at the origin, 100 pixels a unit) on the middle row.
    std::string at(float worldX) const {
        const int x = 400 + static_cast<int>(worldX * 100.0f);
        const std::size_t i = (static_cast<std::size_t>(300) * width + x) * 4;
        if (i + 2 >= pixels.size()) return "none";
        const auto channel = [](int v) { return v > 200 ? '1' : (v < 50 ? '0' : '?'); };
        return {channel(pixels[i]), channel(pixels[i + 1]), channel(pixels[i + 2])};
    }
    // RGB of the pixel (x, y); -1s outside the image.
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        if (i + 2 >= pixels.size()) return {-1, -1, -1};
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

inline Image capture(const TestSupport::ProcessResult& r, const std::string& label) {
    Image image;
    image.pixels =
        TestSupport::decodePng(TestSupport::loggedBytes(TestSupport::logRows(r.out), "info " + label + " "), image.width, image.height);
    return image;
}

inline const char* CaptureHelper = R"(
    import * as S from 'Velmoradin/Screenshot';
    import * as I from 'Velmoradin/Image';
    // A capture is of a presented frame: the first one settles what was already queued.
    const shoot = async (label) => {
        await S.capture(1, { id: label + '-settle' });
        await S.capture(1, { id: label });
        const png = await I.encode(1, { src: '/ram/screenshot/' + label });
        info(label + ' ' + Array.from(png).join(','));
    };
    const heard = (name) => new Promise((resolve) => on(name, resolve));
)";

}  // namespace WindowCapture
