// Font names resolve through the mounted tree first, then a host file (only a regular
// file), then fontconfig's best match; each name is opened once.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "renderer/Font.hpp"
#include "renderer/support/RendererFixture.hpp"

namespace {

constexpr const char* SystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontTest : public VulkanTest::RendererFixture {};

TEST_F(FontTest, NamesResolveThroughTheTreeRegularFilesAndFontconfig) {
    std::filesystem::create_directories(scratch / "fonts");
    std::filesystem::copy_file(SystemFont, scratch / "fonts" / "ui.ttf");
    VulkanTest::writeBytes(scratch / "fonts" / "broken.ttf", "not a font", 10);
    ASSERT_EQ(mkfifo((scratch / "pipe.ttf").c_str(), 0600), 0);
    open();
    renderer->set_font_raster_scale(2.0f);

    vkr::Font* mounted = renderer->ensure_font("/rom/fonts/ui.ttf");
    ASSERT_NE(mounted, nullptr);
    EXPECT_EQ(mounted->getLabel(), "/rom/fonts/ui.ttf") << "read from the mounted tree";
    EXPECT_EQ(mounted->getRasterScale(), 2.0f);
    EXPECT_EQ(renderer->ensure_font("/rom/fonts/ui.ttf"), mounted) << "cached per name";
    EXPECT_EQ(internals(*renderer).fontData.count("/rom/fonts/ui.ttf"), 1u) << "the bytes live as long as the font";

    vkr::Font* host = renderer->ensure_font(SystemFont);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->getLabel(), SystemFont);

    vkr::Font* byName = renderer->ensure_font("DejaVu Sans");
    ASSERT_NE(byName, nullptr);
    EXPECT_NE(byName->getLabel().find("DejaVu"), std::string::npos) << byName->getLabel();

    // Whoever asks (a plug-in too), a name holding fontconfig's syntax or past 1024 bytes
    // finds no font: fontconfig never parses it.
    for (const std::string name : {std::string("DejaVu Sans:bold"), std::string("DejaVu Sans,Serif"), std::string("Sans=1"),
                                   std::string(1025, 'x')}) {
        EXPECT_EQ(renderer->ensure_font(name), nullptr) << name.substr(0, 40);
    }

    // Neither a pipe (opening it would block), a directory nor a file the font library
    // cannot read is opened: each falls back to fontconfig's match for the name.
    for (const std::string name : {(scratch / "pipe.ttf").string(), scratch.string(), std::string("/rom/fonts/broken.ttf")}) {
        vkr::Font* font = renderer->ensure_font(name);
        ASSERT_NE(font, nullptr) << name;
        EXPECT_NE(font->getLabel(), name);
        EXPECT_TRUE(std::filesystem::is_regular_file(font->getLabel())) << font->getLabel();
    }
}

}  // namespace
