// Resolving the textures, shaders and fonts a renderable description names, against a
// real renderer on the software driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>

#include "compositor/Window.hpp"
#include "compositor/WindowResources.hpp"
#include "modules/RenderableDescription.hpp"
#include "renderables/RenderableResources.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderer/Font.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "modules/StubWindows.hpp"
#include "support/CapturedLog.hpp"
#include "support/ScriptHarness.hpp"
#include "support/ZipFixture.hpp"

namespace {

// The real font behind every font file these tests use: SetUp copies it into the scratch folder as
// ui.ttf, and copy_file throws when it is absent, so the machine running the tests must have it
// installed at this path.
constexpr const char* SystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A sprite showing all of a texture in a 40 x 40 quad.
std::string spriteNaming(const std::string& texture) {
    // The parentheses make eval read the braces as an object literal, not as a block. The aabb
    // spans 8 x 8, the size of red.png, while size stretches that to 40 x 40. The texture name is
    // pasted in unescaped, so it must hold no quote or backslash.
    return "({type: 'sprite', texture: '" + texture +
           "', frames: [{size: {x: 40, y: 40}, origin: {x: 0, y: 0}, aabb: {min: {x: 0, y: 0}, max: {x: 8, y: 8}}}]})";
}

// Fixture whose scratch folder the renderer sees as /rom, so scratch / "red.png" is named
// /rom/red.png. It pairs the renderer with a script engine, because renderables are built from
// JavaScript descriptions just as a program would build them.
class RenderableResources : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        std::vector<std::uint8_t> red(8 * 8 * 4);
        // Four bytes per pixel: red and alpha are set to 255, while green and blue keep the zero
        // the vector starts with.
        for (std::size_t i = 0; i < red.size(); i += 4) {
            red[i] = 255;
            red[i + 3] = 255;
        }
        VulkanTest::writePng(scratch / "red.png", 8, 8, red);
        // A real image beside the mounted folder, outside the tree.
        outside = scratch.parent_path() / (scratch.filename().string() + "-outside.png");
        // Holds the same bytes as red.png, so when this file is refused the reason can only be
        // where it lies, not what it contains.
        VulkanTest::writePng(outside, 8, 8, red);
        std::filesystem::copy_file(SystemFont, scratch / "ui.ttf");
        writeGreenShader();
        open();
        scripts.modules["main.js"] = "export default function () {}";
        ASSERT_TRUE(scripts.start());
    }
    // The outside image is a sibling of the scratch folder and has to be removed by itself. The
    // error_code overload keeps a missing file from throwing and skipping the rest of the
    // teardown.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(outside, ignored);
        scripts.stop();
        RendererFixture::TearDown();
    }

    // Evaluates a description in the script context and turns it into a renderable whose resource
    // names are still pending. The result is written through a captured reference, so onScript
    // must have run the lambda by the time it returns.
    std::shared_ptr<Orvek::Renderable> make(const std::string& source) {
        std::shared_ptr<Orvek::Renderable> made;
        scripts.onScript([&](Orvek::Scripting& s) {
            made = Velmoradin::Scripting::createRenderable(s.getContext().eval(source, "<description>"));
        });
        return made;
    }

    std::filesystem::path outside;
    TestSupport::ScriptHarness scripts;
};

TEST_F(RenderableResources, ASpriteDrawsTheTextureItNames) {
    auto sprite = make(spriteNaming("/rom/red.png"));
    auto twin = make(spriteNaming("/rom/red.png"));
    ASSERT_TRUE(sprite && twin);
    Orvek::resolveRenderableResources(*sprite, *renderer, assets);
    Orvek::resolveRenderableResources(*twin, *renderer, assets);
    ASSERT_NE(sprite->getTexture(), nullptr);
    EXPECT_EQ(sprite->getTexture(), renderer->getTexturePool()->try_get("/rom/red.png")) << "the pool's texture";
    EXPECT_EQ(twin->getTexture(), sprite->getTexture()) << "one texture for one name";
    EXPECT_TRUE(sprite->materialTexturePath.empty()) << "the name is no longer pending";

    // Moves the 40 x 40 quad to (50, 50). Reaching to 90 on each axis, it has (70, 70) at its
    // middle and leaves (20, 20) well clear.
    const auto queue = [&] { sprite->render(*renderer, glm::translate(glm::mat4(1.0f), glm::vec3(50.0f, 50.0f, 0.0f))); };
    queue();
    const VulkanTest::Pixels pixels = capture(queue);
    const auto inside = pixels.at(70, 70);
    EXPECT_GE(inside[0], 250) << "red inside the sprite";
    EXPECT_LE(inside[1], 5);
    EXPECT_LE(pixels.at(20, 20)[0], 5) << "nothing red outside it";
}

TEST_F(RenderableResources, MissingOrOutsideTexturesLeaveTheRenderableAsItWas) {
    // Three ways to miss: a name absent from the tree, an absolute host path, and a relative path
    // that climbs out with "..". The last two point at an image that does exist.
    const std::string names[] = {"/rom/missing.png", outside.string(), "../" + outside.filename().string()};
    for (const std::string& name : names) {
        auto sprite = make(spriteNaming(name));
        ASSERT_TRUE(sprite);
        // Created anew for each name, so the comparison below also proves that one failure gives
        // exactly one warning.
        TestSupport::CapturedLog log;
        Orvek::resolveRenderableResources(*sprite, *renderer, assets);
        EXPECT_EQ(sprite->getTexture(), nullptr) << "no texture from " << name;
        // The warning quotes the path as looked up: a relative name gains the /rom/ prefix and its
        // dots stay uncollapsed. For a scratch folder called s, "../s-outside.png" is reported as
        // "/rom/../s-outside.png".
        const std::string looked = name.front() == '/' ? name : "/rom/" + name;
        EXPECT_EQ(log.warnings(), std::vector<std::string>{"[renderable] Failed to load " + name +
                                                           ": TexturePool: asset not found: " + looked});
    }
}

// A lighting shader is stricter than a texture or a custom shader: its failure throws where those
// are dropped. The valid texture beside it shows that resolving is all or nothing here.
TEST_F(RenderableResources, ALightingShaderThatFailsChangesNothing) {
    auto sprite = make("({type: 'sprite', material: {texture: '/rom/red.png', ambientShader: '/rom/none.frag.spv'}})");
    ASSERT_TRUE(sprite);
    EXPECT_THROW(Orvek::resolveRenderableResources(*sprite, *renderer, assets), std::runtime_error);
    EXPECT_EQ(sprite->getTexture(), nullptr) << "the texture loaded before the failure is not stored";
    EXPECT_EQ(sprite->materialTexturePath, "/rom/red.png") << "names stay pending";
    EXPECT_EQ(sprite->ambientShaderPath, "/rom/none.frag.spv");
}

TEST_F(RenderableResources, CustomShadersAndFonts) {
    auto box = make("({type: 'box', shader: {vert: '/rom/custom/plain.vert.spv', frag: '/rom/custom/green.frag.spv', "
                    "blend: 'opaque'}, font: 'ignored'})");
    auto broken = make("({type: 'box', shader: {vert: '/rom/custom/plain.vert.spv', frag: '/rom/custom/no.frag.spv'}})");
    Orvek::resolveRenderableResources(*box, *renderer, assets);
    testing::internal::CaptureStderr();
    Orvek::resolveRenderableResources(*broken, *renderer, assets);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a shader that fails is dropped silently";
    EXPECT_NE(box->getShader(), nullptr);
    EXPECT_TRUE(box->fontPath.empty()) << "a box drops a font name";
    EXPECT_EQ(broken->getShader(), nullptr);
    EXPECT_TRUE(broken->shaderFragmentPath.empty());

    auto mounted = make("({type: 'text', string: 'a', font: '/rom/ui.ttf'})");
    Orvek::resolveRenderableResources(*mounted, *renderer, assets);
    // The cast relies on type 'text' having produced a Text; make returns only the base type.
    const vkr::Font* font = static_cast<Orvek::Text&>(*mounted).getFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->getLabel(), "/rom/ui.ttf");

    // A host file named by its path is not opened; fontconfig may still offer a font.
    const std::filesystem::path hostFont = scratch.parent_path() / (scratch.filename().string() + "-host.ttf");
    std::filesystem::copy_file(SystemFont, hostFont);
    auto host = make("({type: 'text', string: 'a', font: '" + hostFont.string() + "'})");
    Orvek::resolveRenderableResources(*host, *renderer, assets);
    const vkr::Font* hostResolved = static_cast<Orvek::Text&>(*host).getFont();
    std::filesystem::remove(hostFont);
    // Either outcome is accepted, since what fontconfig offers depends on the machine. Only a font
    // labelled with the host path would show that the file itself was opened.
    if (hostResolved != nullptr) EXPECT_NE(hostResolved->getLabel(), hostFont.string());
}

// Relative names lie under /rom for every loader, and a font file that is missing or broken
// fails instead of drawing with whatever font fontconfig matches for its name.
TEST_F(RenderableResources, RelativeNamesAndFontsThatFail) {
    auto relative = make(spriteNaming("red.png"));
    auto absolute = make(spriteNaming("/rom/red.png"));
    auto shaded = make("({type: 'box', shader: {vert: 'custom/plain.vert.spv', frag: 'custom/green.frag.spv'}})");
    for (const auto& r : {relative, absolute, shaded}) Orvek::resolveRenderableResources(*r, *renderer, assets);
    ASSERT_NE(relative->getTexture(), nullptr) << "red.png is /rom/red.png";
    EXPECT_EQ(relative->getTexture(), absolute->getTexture()) << "one texture for both spellings";
    EXPECT_NE(shaded->getShader(), nullptr);

    // Ten is the length of the text without its terminating zero.
    VulkanTest::writeBytes(scratch / "broken.ttf", "not a font", 10);
    const std::string font = TestSupport::readFile((scratch / "ui.ttf").string());
    // Keeps a genuine font header but cuts off the data it refers to, so a check of the opening
    // bytes alone would not reject it.
    VulkanTest::writeBytes(scratch / "truncated.ttf", font.data(), 2048);
    // A name that looks like a font file must load from the tree or fail, even without a leading
    // slash, as fonts/missing.otf shows. Only a name such as DejaVu Sans goes on to fontconfig.
    const struct {
        const char* name;
        bool loads;
    } cases[] = {
        {"ui.ttf", true},            // relative: /rom/ui.ttf
        {"/rom/broken.ttf", false},  // in the tree, not a font
        {"truncated.ttf", false},    // the first 2 KiB of a real one
        {"/rom/missing.ttf", false},
        {"fonts/missing.otf", false},
        {"", true},             // not given: the default font
        {"DejaVu Sans", true},  // a family name: fontconfig
    };
    for (const auto& c : cases) {
        auto text = make(std::string("({type: 'text', string: 'a', font: '") + c.name + "'})");
        testing::internal::CaptureStderr();
        Orvek::resolveRenderableResources(*text, *renderer, assets);
        const std::string err = testing::internal::GetCapturedStderr();
        const vkr::Font* loaded = static_cast<Orvek::Text&>(*text).getFont();
        EXPECT_EQ(loaded != nullptr, c.loads) << c.name << (loaded ? " gave " + loaded->getLabel() : "") << err;
        // A font that fails must say so on stderr, unlike a custom shader, which is dropped
        // without a word.
        if (!c.loads && *c.name != '\0') EXPECT_NE(err.find("font resolution failed"), std::string::npos) << c.name;
    }
}

TEST_F(RenderableResources, ResourcesComeFromTheTargetWindow) {
    TestSupport::StubWindows windows(assets, {2, 1});
    // Ids and list positions are deliberately crossed: id 2 sits at index 0 and id 1 at index 1.
    // Mistaking one for the other, or taking the first window, would pick the wrong renderer.
    windows.windows.push_back(std::make_unique<Orvek::Window>(2));  // listed first, no renderer
    windows.windows.push_back(std::make_unique<Orvek::Window>(1));
    // From here until it is moved back, the fixture has no renderer, so nothing in between may use
    // it or return early.
    windows.windows[1]->renderer = std::move(renderer);

    auto onFirst = make(spriteNaming("/rom/red.png"));
    Orvek::resolveRenderableResources(*onFirst, windows, 2);
    EXPECT_EQ(onFirst->getTexture(), nullptr) << "a window without a renderer resolves nothing";
    EXPECT_EQ(onFirst->materialTexturePath, "/rom/red.png");
    Orvek::resolveRenderableResources(*onFirst, windows, 7);
    EXPECT_EQ(onFirst->materialTexturePath, "/rom/red.png") << "nor does a window that does not exist";

    auto onTarget = make(spriteNaming("/rom/red.png"));
    Orvek::resolveRenderableResources(*onTarget, windows, 1);
    // Taken back before the checks, because the pool lookup below and TearDown both need it, and
    // because windows would otherwise destroy it, with its textures, at the end of the test.
    renderer = std::move(windows.windows[1]->renderer);
    EXPECT_NE(onTarget->getTexture(), nullptr) << "loaded through the target window's pool";
    EXPECT_EQ(onTarget->getTexture(), renderer->getTexturePool()->try_get("/rom/red.png"));
}

}  // namespace
