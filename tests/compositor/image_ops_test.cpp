// The in-memory image store (names, replacement, its byte budget) and the gradient
// rasteriser's exact pixels, without a GPU.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "compositor/Gradient.hpp"
#include "compositor/ImageOps.hpp"
#include "renderer/TextureFormats.hpp"

using Orvek::GradientSpec;
using Orvek::GradientSpread;
using Orvek::ImageOps;
using Pixel = std::array<int, 4>;

namespace {

ImageOps::GradientStop stop(float at, float r, float g, float b, float a) { return {at, r, g, b, a}; }

std::vector<Pixel> draw(GradientSpec spec, bool premultiply = true) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(spec.width) * spec.height * 4);
    Orvek::rasterizeGradient(spec, out.data(), premultiply);
    std::vector<Pixel> pixels;
    for (std::size_t i = 0; i < out.size(); i += 4) pixels.push_back({out[i], out[i + 1], out[i + 2], out[i + 3]});
    return pixels;
}

// A horizontal linear gradient of `width` pixels from x = from to x = to.
GradientSpec horizontal(int width, float from, float to, std::vector<ImageOps::GradientStop> stops,
                        GradientSpread spread = GradientSpread::Pad) {
    GradientSpec spec;
    spec.width = width;
    spec.height = 1;
    spec.fromX = from;
    spec.fromY = 0;
    spec.toX = to;
    spec.toY = 0;
    spec.spread = spread;
    spec.stops = std::move(stops);
    return spec;
}

}  // namespace

TEST(ImageStore, NamesFromScriptTexts) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"sky", "/ram/sky"}, {"/ram/sky", "/ram/sky"}, {"/ram/", "/ram/"}, {"/ram", "/ram//ram"},
        {"", "/ram/"},       {"ram/x", "/ram/ram/x"},  {"/other/sky", "/ram//other/sky"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(Orvek::normalize_key(text), name) << text;
}

TEST(ImageStore, ReplacesFindsExactlyAndKeepsToItsBudget) {
    ImageOps store;
    store.setByteBudget(64);
    store.put("/ram/sky", std::vector<std::uint8_t>(16, 1), 2, 2);
    store.put("/ram/sky", std::vector<std::uint8_t>(32, 2), 4, 2);
    ASSERT_NE(store.find("/ram/sky"), nullptr);
    EXPECT_EQ(store.find("/ram/sky")->width, 4);
    EXPECT_EQ(store.find("/ram/sky")->pixels[0], 2);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.bytes(), 32u);
    EXPECT_EQ(store.find("sky"), nullptr);

    // An entry without pixels or with a zero side reads as absent but takes its name.
    store.put("/ram/empty", {}, 0, 0);
    EXPECT_EQ(store.find("/ram/empty"), nullptr);
    EXPECT_TRUE(store.contains("/ram/empty"));

    // Over the budget: refused with a clear text, nothing changed. Replacing counts only
    // the difference.
    try {
        store.put("/ram/big", std::vector<std::uint8_t>(40, 3), 10, 1);
        FAIL() << "put over the budget was accepted";
    } catch (const std::length_error& error) {
        EXPECT_NE(std::string(error.what()).find("In-memory image store is full: /ram/big needs 40 bytes"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(store.contains("/ram/big"));
    EXPECT_EQ(store.bytes(), 32u);
    store.put("/ram/sky", std::vector<std::uint8_t>(64, 4), 4, 4);
    EXPECT_EQ(store.bytes(), 64u);
    EXPECT_FALSE(store.putError("/ram/x", SIZE_MAX).empty());

    EXPECT_TRUE(store.erase("/ram/sky"));
    EXPECT_FALSE(store.erase("/ram/sky"));
    EXPECT_EQ(store.bytes(), 0u);
}

TEST(ImageStore, SortsStopsByOffsetKeepingEqualOnesInOrder) {
    std::vector<ImageOps::GradientStop> stops{stop(0.5f, 1, 0, 0, 1), stop(0, 0, 0, 0, 1), stop(0.5f, 0, 0, 1, 1),
                                              stop(1, 1, 1, 1, 1)};
    ImageOps::sort_gradient_stops(stops);
    EXPECT_EQ(stops[0].offset, 0.0f);
    EXPECT_EQ(stops[1].r, 1.0f);  // red before blue, as given
    EXPECT_EQ(stops[2].b, 1.0f);
    EXPECT_EQ(stops[3].offset, 1.0f);
}

TEST(Gradient, PixelsOfLinearGradients) {
    const auto black = stop(0, 0, 0, 0, 1);
    const auto white = stop(1, 1, 1, 1, 1);
    EXPECT_EQ(draw(horizontal(2, 0, 1, {black, white})), (std::vector<Pixel>{{64, 64, 64, 255}, {191, 191, 191, 255}}));

    // Half-transparent red: the store's form is premultiplied once; the form handed to
    // the colour upload (which premultiplies itself) is straight.
    const auto red = stop(0, 1, 0, 0, 0.5f);
    EXPECT_EQ(draw(horizontal(1, 0, 1, {red, stop(1, 1, 0, 0, 0.5f)})), (std::vector<Pixel>{{128, 0, 0, 128}}));
    EXPECT_EQ(draw(horizontal(1, 0, 1, {red, stop(1, 1, 0, 0, 0.5f)}), false), (std::vector<Pixel>{{255, 0, 0, 128}}));

    // Components are fractions: bytes given as components clamp to 1.
    EXPECT_EQ(draw(horizontal(1, 0, 1, {stop(0, 255, 128, 0, 255), stop(1, 255, 128, 0, 255)})),
              (std::vector<Pixel>{{255, 255, 0, 255}}));

    // Without geometry a square gradient runs along the diagonal: t = (u + v) / 2.
    GradientSpec diagonal;
    diagonal.width = diagonal.height = 2;
    diagonal.stops = {black, white};
    const auto d = draw(diagonal);
    EXPECT_EQ(d[0][0], 64);   // t = 0.25
    EXPECT_EQ(d[1][0], 128);  // t = 0.5
    EXPECT_EQ(d[2][0], 128);
    EXPECT_EQ(d[3][0], 191);  // t = 0.75

    // Two stops at 0.5: exactly 0.5 takes the first (red), just above it starts from blue.
    const std::vector<ImageOps::GradientStop> split{black, stop(0.5f, 1, 0, 0, 1), stop(0.5f, 0, 0, 1, 1), white};
    const auto s = draw(horizontal(4, 0, 1, split));  // t = 0.125, 0.375, 0.625, 0.875
    EXPECT_EQ(s[1], (Pixel{191, 0, 0, 255}));
    EXPECT_EQ(s[2], (Pixel{64, 64, 255, 255}));
}

// One pixel at u = 0.5 with the gradient laid so its t is `t`, for each spread mode.
TEST(Gradient, SpreadModes) {
    struct Case {
        float t;
        GradientSpread spread;
        int red;  // black at 0 to white at 1: red byte = round(t' × 255)
    };
    const std::vector<Case> cases{
        {1.25f, GradientSpread::Repeat, 64},   {-0.25f, GradientSpread::Repeat, 191},
        {1.25f, GradientSpread::Reflect, 191}, {-0.25f, GradientSpread::Reflect, 64},
        {-0.5f, GradientSpread::Pad, 0},       {1.5f, GradientSpread::Pad, 255},
    };
    for (const auto& c : cases) {
        // t = (0.5 − from) / (to − from) with to − from = 1.
        const float from = 0.5f - c.t;
        const auto p = draw(horizontal(1, from, from + 1, {stop(0, 0, 0, 0, 1), stop(1, 1, 1, 1, 1)}, c.spread));
        EXPECT_EQ(p[0][0], c.red) << "t " << c.t << " spread " << static_cast<int>(c.spread);
    }
}

TEST(Gradient, RadialGeometryAndDegenerateShapes) {
    GradientSpec radial;
    radial.radial = true;
    radial.width = radial.height = 10;
    radial.innerRadius = 0.2f;
    radial.stops = {stop(0, 1, 0, 0, 1), stop(1, 0, 0, 1, 1)};
    const auto r = draw(radial);
    EXPECT_EQ(r[4 * 10 + 4], (Pixel{255, 0, 0, 255}));  // within 0.2 of the centre
    EXPECT_EQ(r[0], (Pixel{0, 0, 255, 255}));           // the corner is past the radius

    radial.centreX = 0.2f;  // what "focal" {x: 0.2} does
    const auto f = draw(radial);
    EXPECT_EQ(f[4 * 10 + 1], (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(f[4 * 10 + 9], (Pixel{0, 0, 255, 255}));

    radial.radius = 0;
    EXPECT_FALSE(Orvek::gradientHasArea(radial));
    GradientSpec flat = horizontal(2, 0.3f, 0.3f, {});
    EXPECT_FALSE(Orvek::gradientHasArea(flat));
    EXPECT_TRUE(Orvek::gradientHasArea(horizontal(2, 0, 1, {})));
}

TEST(Gradient, SizesPastTheDeviceOrTheByteLimitAreRefused) {
    EXPECT_EQ(Orvek::gradientSizeError(4096, 4096, 16384), "");
    EXPECT_EQ(Orvek::gradientSizeError(16385, 1, 16384),
              "Gradient size 16385x1 exceeds the device's largest image side of 16384");
    EXPECT_EQ(Orvek::gradientSizeError(16384, 16384, 16384),
              "Gradient size 16384x16384 exceeds the limit of 67108864 pixels (256 MiB)");
    EXPECT_NE(Orvek::gradientSizeError(2147483647, 2147483647, UINT32_MAX), "");
}

// The colour upload premultiplies in linear space once; handed the straight form it holds
// alpha × colour, where the premultiplied form would come out multiplied twice.
TEST(Gradient, UploadOfTheStraightFormIsPremultipliedOnce) {
    GradientSpec spec = horizontal(1, 0, 1, {stop(0, 1, 1, 1, 0.5f), stop(1, 1, 1, 1, 0.5f)});
    std::vector<std::uint8_t> straight(4);
    std::vector<std::uint8_t> premultiplied(4);
    Orvek::rasterizeGradient(spec, straight.data(), false);
    Orvek::rasterizeGradient(spec, premultiplied.data(), true);
    const auto once = Orvek::prepareUploadPixels(straight.data(), 1, 1, vkr::TextureSemantic::Color);
    const auto twice = Orvek::prepareUploadPixels(premultiplied.data(), 1, 1, vkr::TextureSemantic::Color);
    // White at alpha 128/255 in linear space is 0.502, which is 188 in sRGB.
    EXPECT_EQ(once[0], 188);
    EXPECT_LT(twice[0], 150);
}
