// Text renderables over a real renderer on the software driver: the mesh of "Hello" in
// DejaVu Sans with its boxes, underlines, colour areas, alignment and wrapping, the atlas
// in the texture pool, fonts that outlive the renderer, tracing without the text, and the
// drawn pixels read back.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "core/Debug.hpp"
#include "renderables/Text.hpp"
#include "renderables/RenderablesTestSupport.hpp"
#include "renderer/Font.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "support/CapturedLog.hpp"

namespace {

// The tests need this font installed at this path. Without it the fixture cannot get its font and
// SetUp() fails.
constexpr const char* DejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const glm::vec4 White(1.0f);
const glm::vec4 Red(1.0f, 0.0f, 0.0f, 1.0f);
const glm::vec4 Blue(0.0f, 0.0f, 1.0f, 1.0f);

using TestSupport::CapturedLog;

// Each test gets a renderer and one shared reference to the font. The texts a test makes hold
// references of their own, so a font can outlast both the fixture's reference and the renderer's
// cache.
class TextTest : public VulkanTest::RendererFixture {
protected:
    // The font comes from the renderer, so the base set-up and open() must run first. A fatal
    // failure here makes the test framework skip the test body, so tests may use font without
    // checking it.
    void SetUp() override {
        RendererFixture::SetUp();
        open();
        font = renderer->share_font(DejaVuSans);
        ASSERT_NE(font, nullptr);
    }
    // The fixture's reference goes before the base class takes its part down, the reverse of
    // SetUp(). The reset does nothing if the font was never loaded or a test has already released
    // it.
    void TearDown() override {
        font.reset();
        RendererFixture::TearDown();
    }
    // Built and settled: the first build adds glyphs and uploads the atlas, which (through
    // the image id and the atlas listener) asks for one more build against the final atlas.
    static void settle(Orvek::Text& text) {
        text.prepare();
        text.prepare();
    }
    // Use this only when the default style, alignment and layout will do for the first build.
    // Tests that need other settings construct the text themselves and set them before prepare().
    std::unique_ptr<Orvek::Text> make(const std::string& string, unsigned size = 30) {
        auto text = std::make_unique<Orvek::Text>(string, font, size);
        settle(*text);
        return text;
    }
    // The box of vertices [first, first + count).
    static AABB vertexBox(const vkr::Model& model, std::size_t first, std::size_t count) {
        // The box starts from the first vertex rather than from an empty box, which would pull the
        // origin into the result. The caller must pass a valid first index. Quads are four
        // vertices in a row, so quad q is vertexBox(model, q * 4, 4).
        AABB box(model.vertices[first].position.x, model.vertices[first].position.y, model.vertices[first].position.x,
                 model.vertices[first].position.y);
        for (std::size_t i = first; i < first + count; ++i) {
            const auto& p = model.vertices[i].position;
            box = AABB(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::max(box.max.x, p.x),
                       std::max(box.max.y, p.y));
        }
        return box;
    }
    std::shared_ptr<vkr::Font> font;
};

TEST_F(TextTest, HelloIsFiveGlyphQuadsOnTheAtlasWithinItsBoxes) {
    auto text = make("Hello");
    vkr::Model& model = text->getModel();
    // Each glyph is a quad of four vertices and two triangles, so five glyphs make 5 * 4 = 20
    // vertices and 5 * 6 = 30 indices. The two triangles share the edge between vertices 1 and 3.
    ASSERT_EQ(model.vertices.size(), 20u);
    ASSERT_EQ(model.indices.size(), 30u);
    EXPECT_EQ((std::vector<std::uint16_t>(model.indices.begin(), model.indices.begin() + 6)),
              (std::vector<std::uint16_t>{0, 1, 3, 3, 1, 2}));
    EXPECT_EQ(text->getLineCount(), 1u);
    EXPECT_FALSE(text->getRequiresRebuild());
    // An atlas belongs to one character size, so the size given here must be the one the text was
    // made with.
    vk::Texture* atlas = font->getTexture(30);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(text->getTexture(), atlas);
    EXPECT_EQ(renderer->getTexturePool()->try_get(font->atlasKey(30)), atlas) << "the atlas lives in the pool";
    EXPECT_TRUE(font->isTextureValid(30));
    for (const vkr::Vertex& v : model.vertices) {
        EXPECT_GE(v.texCoord.x, 0.0f);
        EXPECT_LE(v.texCoord.x, 1.0f);
    }
    const auto& index = text->getVertexCharacterIndex();
    ASSERT_EQ(index.size(), 20u);
    // The four vertices of a quad carry the ordinal of the character they draw, so vertices 4 to 7
    // belong to the 'e'.
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(index[i], i / 4);

    // Left and top with the ink basis: the ink's top is at y = 0, the pen origin at x = 0.
    const AABB ink = text->getInkBox(), metrics = text->getMetricsBox();
    EXPECT_FLOAT_EQ(ink.min.y, 0.0f);
    EXPECT_GT(ink.min.x, 0.0f) << "H has a left bearing";
    EXPECT_LT(ink.min.x, 4.0f);
    EXPECT_GT(ink.size.x, 60.0f) << "five characters at 30 pixels";
    EXPECT_LT(ink.size.x, 90.0f);
    // The metrics box spans ascender to descender: it holds the glyphs (the ink box adds a
    // transparent pixel of margin on each side).
    EXPECT_LE(metrics.min.y, ink.min.y + 1.0f);
    EXPECT_GE(metrics.max.y, ink.max.y - 1.0f);
    EXPECT_LE(metrics.min.x, ink.min.x + 1.0f);
    EXPECT_GE(metrics.max.x, ink.max.x - 1.0f);
    EXPECT_EQ(text->getLocalBoundsAABB().max, metrics.max);
    // No prepare() stands between this call and the check: the alignment bounds must follow the
    // basis without a rebuild.
    text->setMetricsBasis(Orvek::Text::MetricsBasis::Font);
    EXPECT_EQ(text->getContentAlignmentBoundsAABB().min, metrics.min) << "the basis switches at once";
}

TEST_F(TextTest, UnderlinesRunFromTheLineStartToItsEndOnEveryLine) {
    // Not built with make(), so that the style is set before the first build.
    auto text = std::make_unique<Orvek::Text>("ab\ncde", font, 30);
    text->setStyle(Orvek::TextStyle::Underline);
    settle(*text);
    const vkr::Model& model = text->getModel();
    const auto& index = text->getVertexCharacterIndex();
    // Five letters and one underline for each of the two lines give seven quads, or 28 vertices.
    // The line feed has no quad.
    ASSERT_EQ(model.vertices.size(), 4u * (5 + 2));
    std::vector<AABB> lines;
    // An underline belongs to no character and is marked NoCharacter in the index map. Looking at
    // the first vertex of each quad is enough, and the boxes are collected in mesh order, which
    // the checks below take as top line first.
    for (std::size_t q = 0; q < index.size() / 4; ++q)
        if (index[q * 4] == Orvek::Text::NoCharacter) lines.push_back(vertexBox(model, q * 4, 4));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FLOAT_EQ(lines[0].min.x, 0.0f);
    EXPECT_FLOAT_EQ(lines[1].min.x, 0.0f);
    EXPECT_LT(lines[0].max.x, lines[1].max.x) << "'ab' is shorter than 'cde'";
    EXPECT_GT(lines[1].min.y, lines[0].max.y) << "each on its own baseline";
    EXPECT_GE(lines[0].size.y, 1.0f) << "at least a pixel thick";
    EXPECT_EQ(text->getLineCount(), 2u);
}

TEST_F(TextTest, ColourAreasRecolourInPlaceAndTheLaterAreaWins) {
    auto text = make("Hello");
    const std::uint64_t version = text->getContentVersion();
    EXPECT_EQ(text->addColourArea(5, 5, Red), 0u) << "an empty range is refused";
    EXPECT_EQ(text->addColourArea(3, 1, Red), 0u) << "a reversed range is refused";
    // Ranges leave out their end: this one covers characters 1 and 2, and the next covers 2 and 3.
    // Character 2 is in both and takes the later colour. The refused calls above used up no id, so
    // the first real one is 1.
    const std::uint32_t red = text->addColourArea(1, 3, Red);
    const std::uint32_t blue = text->addColourArea(2, 4, Blue);
    EXPECT_EQ(red, 1u);
    EXPECT_EQ(blue, 2u);
    EXPECT_GT(text->getContentVersion(), version);
    EXPECT_FALSE(text->getRequiresRebuild()) << "colours never rebuild";
    // The reference is kept across the changes below on purpose. Recolouring writes into this same
    // mesh, so each change must show through it without another prepare().
    const vkr::Model& model = text->getModel();
    const glm::vec4 expected[] = {White, Red, Blue, Blue, White};
    for (std::size_t c = 0; c < 5; ++c)
        RenderablesTest::expectColour(model.vertices[c * 4].colour, expected[c], "character " + std::to_string(c));
    ASSERT_TRUE(text->deleteColourArea(blue));
    EXPECT_FALSE(text->deleteColourArea(blue));
    RenderablesTest::expectColour(model.vertices[2 * 4].colour, Red, "the earlier area shows again");
    RenderablesTest::expectColour(model.vertices[3 * 4].colour, White);
    // Area 2 is gone, yet the next id is 3, so an old id held by a caller cannot come to mean a
    // different area.
    EXPECT_EQ(text->addColourArea(0, 1, Blue), 3u) << "ids are not reused";

    // The field is only a value; refreshOpacity() carries it into the vertices. Vertex 4 is the
    // first of the 'e', which is still red and now has alpha 0.5.
    text->opacity = 0.5f;
    text->refreshOpacity();
    EXPECT_FLOAT_EQ(model.vertices[4].colour.a, 0.5f) << "opacity is baked into vertex alpha";
    // The new string leaves a rebuild pending while the mesh still shows "Hello". Vertex 16
    // belongs to character 4, which no area covers, so it shows the fill: still white here, and
    // blue once settle() has built the new mesh.
    text->setString("Hullo");
    text->setFillColor(Blue);
    RenderablesTest::expectColour(model.vertices[16].colour, glm::vec4(1.0f, 1.0f, 1.0f, 0.5f),
                                  "a fill change waits for the pending rebuild");
    settle(*text);
    // The model is fetched again because a rebuild fills the other buffer and swaps, after which
    // the older reference may name the back buffer.
    RenderablesTest::expectColour(text->getModel().vertices[16].colour, glm::vec4(0.0f, 0.0f, 1.0f, 0.5f));
}

TEST_F(TextTest, AlignmentPutsTheAnchorOfTheChosenBoxOnTheOrigin) {
    using J = Orvek::Text::Justify;
    using V = Orvek::Text::VerticalAlign;
    struct Case {
        J justify;
        V vertical;
        Orvek::Text::MetricsBasis basis;
    } cases[] = {
        {J::Centre, V::Middle, Orvek::Text::MetricsBasis::Ink},
        {J::Right, V::Bottom, Orvek::Text::MetricsBasis::Ink},
        {J::Right, V::Top, Orvek::Text::MetricsBasis::Font},
        {J::Centre, V::Bottom, Orvek::Text::MetricsBasis::Font},
    };
    // The expected anchor is worked out from the box the chosen basis selects. Any justification
    // but Centre is read as Right here, so a Left case would need a branch using box.min.x.
    for (const Case& c : cases) {
        auto text = std::make_unique<Orvek::Text>("Hello", font, 30);
        text->setJustify(c.justify);
        text->setVerticalAlign(c.vertical);
        text->setMetricsBasis(c.basis);
        text->prepare();
        const AABB box = text->getContentAlignmentBoundsAABB();
        const float x = c.justify == J::Centre ? box.centre.x : box.max.x;
        const float y = c.vertical == V::Middle ? box.centre.y : c.vertical == V::Bottom ? box.max.y : box.min.y;
        EXPECT_NEAR(x, 0.0f, 1e-3f) << static_cast<int>(c.justify) << "/" << static_cast<int>(c.vertical);
        EXPECT_NEAR(y, 0.0f, 1e-3f) << static_cast<int>(c.justify) << "/" << static_cast<int>(c.vertical);
        // Vertices 0 to 19 are the whole word. Comparing them with the ink box catches an
        // alignment that shifts the reported boxes but leaves the mesh behind.
        EXPECT_NEAR(vertexBox(text->getModel(), 0, 20).min.x, text->getInkBox().min.x, 1e-3f)
            << "the mesh moved with its boxes";
    }
}

TEST_F(TextTest, WrappingKeepsLinesWithinTheLayoutWidth) {
    auto text = std::make_unique<Orvek::Text>("Hello Hello Hello", font, 30);
    // The box is 100 wide and lies far from the origin, so a layout that took its right edge of
    // 600 as the width would put all three words on one line.
    text->setLayoutBounds(AABB(500.0f, 500.0f, 600.0f, 520.0f));
    text->prepare();
    EXPECT_EQ(text->getLineCount(), 1u) << "no layout mode: breaks only at line feeds";
    text->setLayoutMode(Orvek::Text::LayoutMode::WordWrap);
    EXPECT_TRUE(text->getRequiresRebuild());
    text->prepare();
    // One "Hello" has over 60 units of ink at this size, so two of them cannot share a line of
    // 100.
    EXPECT_EQ(text->getLineCount(), 3u);
    EXPECT_LE(text->getMetricsBox().max.x, 100.0f + 1.0f) << "lines fit the width, not the box's position";
    // Position 6 is the caret after "Hello ", just before the second 'H'. At a wrap it counts as
    // the end of the upper line, whose baseline is the character size, 30. Position 7 comes after
    // that 'H' and so lies on the second line, one advance in.
    EXPECT_FLOAT_EQ(text->findCharacterPos(6).y, 30.0f) << "the space stays at the end of the first line";
    const Point caret = text->findCharacterPos(7);
    EXPECT_FLOAT_EQ(caret.x, font->getGlyph('H', 30, false).advance) << "the second word starts a line";
    EXPECT_GT(caret.y, 30.0f);
    // The element's box is 400 wide, enough for all three words. As with the layout mode, the new
    // width takes effect at the next prepare().
    text->onElementBoundsChanged(AABB(0.0f, 0.0f, 400.0f, 40.0f));
    text->prepare();
    EXPECT_EQ(text->getLineCount(), 1u) << "the element's box wins over the layout box";
}

TEST_F(TextTest, EmptyStringsFontlessTextsAndBusyBuffers) {
    auto empty = make("");
    EXPECT_EQ(empty->getLineCount(), 1u);
    EXPECT_TRUE(empty->getModel().vertices.empty());
    EXPECT_EQ(empty->getMetricsBox().size, Point(0.0f, 0.0f));

    Orvek::Text fontless;
    fontless.setString("Hello");
    fontless.prepare();
    EXPECT_TRUE(fontless.getRequiresRebuild()) << "nothing happens without a font";
    EXPECT_EQ(fontless.findCharacterPos(3), Point(0.0f, 0.0f));

    // 16-bit indices reach 16,384 quads: a longer text is cut there, never wrapped around.
    auto longText = make(std::string(20000, 'a'));
    EXPECT_EQ(longText->getModel().vertices.size(), 4u * Orvek::Text::MaxQuads);
    EXPECT_EQ(longText->getModel().indices.back(), 65534u);

    auto text = make("Hello");
    // The text has a front and a back mesh, and this reference pins the current front. The first
    // rebuild can still use the free back; after the swap the pinned mesh is the back, so the
    // second must wait until drawn is released.
    auto drawn = text->acquireModel();  // a frame still reads the front
    text->setString("Hell");            // glyphs the atlas has: no upload, no listener call
    text->prepare();                    // fills the free back buffer and swaps: the held model is the back now
    EXPECT_FALSE(text->getRequiresRebuild());
    text->setString("Helo");
    text->prepare();
    EXPECT_TRUE(text->getRequiresRebuild()) << "the back buffer is busy: try again next time";
    // The 16 vertices are the four glyphs of "Hell", the last string that was built.
    EXPECT_EQ(text->getModel().vertices.size(), 16u) << "the front keeps the last mesh handed over";
    drawn.reset();
    text->prepare();
    EXPECT_FALSE(text->getRequiresRebuild());
}

TEST_F(TextTest, AtlasGrowthReuploadsTheTextureAndTellsItsListeners) {
    int calls = 0;
    // The callback is a plain function pointer that cannot capture, so the counter goes in as the
    // user pointer. That pointer also names the listener when it is removed.
    font->addAtlasListener(40, [](void* user, const std::string&, vk::Texture&) { ++*static_cast<int*>(user); }, &calls);
    // Asking for a glyph adds it to the page for its size, but the upload waits for getTexture().
    // The page must exist before the loop below, which reads it through findPage().
    font->getGlyph('A', 40, false);
    vk::Texture* atlas = font->getTexture(40);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(calls, 1) << "made";
    EXPECT_EQ(font->getTexture(40), atlas);
    EXPECT_EQ(calls, 1) << "nothing new, no upload";
    // Glyphs are added until the page image is no longer 128 wide, with 'z' as the end if it does
    // not grow. The next getTexture() then has new content to upload.
    for (std::uint32_t c = 'B'; c <= 'z' && font->findPage(40)->imageWidth == 128; ++c) font->getGlyph(c, 40, false);
    EXPECT_EQ(font->getTexture(40), atlas) << "the same pool texture, re-uploaded";
    EXPECT_EQ(atlas->getSize().x, static_cast<float>(font->findPage(40)->imageWidth));
    EXPECT_GE(calls, 2);
    // The listener holds the address of a local variable, so it must be removed before the test
    // returns: the font can outlive this scope.
    font->removeAtlasListener(40, &calls);
}

Orvek::VulkanFrameDispatch timingOut;
bool waitsTimeOut = false;
// This stands in for a Vulkan entry point and must be a plain function, so its switch is a global.
// When it reports a timeout it has not waited at all, and the work submitted may still be running
// on the device.
VKAPI_ATTR VkResult VKAPI_CALL slowWait(VkDevice device, const VkSemaphoreWaitInfo* info, std::uint64_t timeout) {
    return waitsTimeOut ? VK_TIMEOUT : vkWaitSemaphores(device, info, timeout);
}

TEST_F(TextTest, AFailedAtlasUploadIsLoggedAndTheTextTriesAgainLater) {
    timingOut = Orvek::VulkanFrameDispatch::loader();
    timingOut.waitSemaphores = slowWait;
    // The flag is a global that outlives a test, so it is set here rather than assumed: a run that
    // stopped halfway could have left it on.
    waitsTimeOut = false;
    // This second frame backend uses the fixture's device and queue but the altered dispatch, so
    // only uploads through slowPool can time out.
    Orvek::VulkanFrameBackend frames(timingOut);
    Orvek::VulkanWindowBackend& wb = *internals(*renderer).windowBackend;
    ASSERT_EQ(frames.initialize(wb.device, wb.queueFamilyIndex, 1), VK_SUCCESS);
    {
        // The inner scope fixes the order of destruction: the text, its font and the pool go
        // first, while the frame backend the pool was given is still up. Only then is frames shut
        // down.
        CapturedLog log;
        vk::TexturePool slowPool(assets, wb.device, wb.physicalDevice, wb.queue, frames, internals(*renderer).descriptorPool,
                                 internals(*renderer).defaultDescriptorSetLayout);
        auto slowFont = std::make_shared<vkr::Font>(slowPool);
        ASSERT_TRUE(slowFont->loadFromFile(DejaVuSans));
        Orvek::Text text("Hello", slowFont, 20);
        // The waits still work here, so a good mesh and atlas exist before the failure is switched
        // on.
        settle(text);
        ASSERT_EQ(text.getModel().vertices.size(), 20u);
        waitsTimeOut = true;
        text.setString("Hello world");  // new glyphs: the atlas must be uploaded again, and that fails
        EXPECT_NO_THROW(text.prepare()) << "the pool's exception stays inside the font";
        EXPECT_TRUE(text.getRequiresRebuild()) << "no atlas: built again next time";
        // Twenty vertices are the five glyphs of "Hello". The longer string would have given more.
        EXPECT_EQ(text.getModel().vertices.size(), 20u) << "the last good mesh stays";
        const auto errors = log.errors();
        ASSERT_EQ(errors.size(), 1u);
        // rfind() with position 0 can match only at the very start, so this tests the prefix and
        // leaves the rest of the message open.
        EXPECT_EQ(errors[0].rfind("Failed to upload the font atlas: ", 0), 0u) << errors[0];
        // No second try here: after an upload that timed out, the texture's own layout
        // bookkeeping is the pool's business, not the font's.
        waitsTimeOut = false;
        // The faked timeout came back without waiting, so the device may still be using the pool's
        // objects. A real wait, of up to five seconds in nanoseconds, and the drain must come
        // before the pool is destroyed at the end of this scope.
        ASSERT_EQ(frames.wait(wb.device, frames.lastSubmittedValue, 5'000'000'000ull), VK_SUCCESS);
        frames.drainCompleted(wb.device, true);
    }
    frames.shutdown();
}

TEST_F(TextTest, TextsKeepTheirFontAcrossTheRendererGoingAway) {
    // One font read from the mounted tree (the renderer keeps its bytes) and one from a file.
    std::filesystem::create_directories(scratch / "fonts");
    // The scratch directory is what the renderer sees as /rom, so this copy is the file opened as
    // /rom/fonts/ui.ttf below.
    std::filesystem::copy_file(DejaVuSans, scratch / "fonts" / "ui.ttf");
    auto mounted = std::make_unique<Orvek::Text>("Hello", renderer->share_font("/rom/fonts/ui.ttf"), 20);
    auto host = make("Hello");
    mounted->prepare();
    ASSERT_TRUE(mounted->hasLiveFont());
    renderer->cleanup();  // what device-loss recovery and a window's close do to the font cache
    EXPECT_TRUE(internals(*renderer).fonts.empty());
    EXPECT_FALSE(mounted->hasLiveFont()) << "the owner learns to resolve the font again";
    for (Orvek::Text* text : {mounted.get(), host.get()}) {
        // None of these letters occurs in "Hello", so each has to be rasterised after the cleanup.
        // That works only if the font still has its face and, for the mounted font, the bytes it
        // was read from.
        text->setString("Quartz");  // new glyphs: rasterised from the face the text keeps alive
        text->prepare();
        EXPECT_TRUE(text->getRequiresRebuild()) << "no atlas texture without the pool: retried later";
        EXPECT_GT(text->getFont()->getGlyph('Q', 20, false).advance, 0.0f);
    }
    // With the renderer's cache emptied, the references held here keep the fonts alive. Dropping
    // them now makes the fonts go after the pool they were made for.
    font.reset();
    mounted.reset();
    host.reset();
}

TEST_F(TextTest, TracesGiveLengthsButNeverTheText) {
    std::string error;
    // Verbose output is a setting of the whole process. It is switched on before the capture
    // starts and off again before the output is checked, so later tests stay quiet even if a check
    // fails.
    ASSERT_TRUE(Orvek::Debug::configure_verbose("text,ui-trace", error)) << error;
    testing::internal::CaptureStdout();
    // The text starts empty and gets its font and string through the setters, so that setting the
    // string is traced as well as publishing the mesh.
    auto text = std::make_unique<Orvek::Text>();
    text->setFont(font);
    text->setString("hunter2");
    text->prepare();
    // This call also ends the capture. No fatal check may come between the start and this line, or
    // an early return would leave standard output captured.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(Orvek::Debug::configure_verbose("", error));
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_NE(out.find("[text-set]"), std::string::npos) << out;
    EXPECT_NE(out.find("[text-publish]"), std::string::npos) << out;
    EXPECT_NE(out.find("[ui-trace:text-publish]"), std::string::npos) << out;
    EXPECT_NE(out.find("chars=7"), std::string::npos) << out;
}

// Drawing: the ink of "Hello" lies inside the box the layout reports, a colour area paints
// its characters, the underline spans the line, and right-justified text ends at its origin.
TEST_F(TextTest, DrawnHelloStaysInsideItsBoundsWithItsColoursAndUnderline) {
    const Point at(20.0f, 30.0f);
    auto text = std::make_unique<Orvek::Text>("Hello", font, 30);
    text->setStyle(Orvek::TextStyle::Underline);
    text->addColourArea(1, 2, Red);  // the 'e'
    settle(*text);
    auto right = std::make_unique<Orvek::Text>("Hello", font, 20);
    right->setJustify(Orvek::Text::Justify::Right);
    settle(*right);
    const Point rightAt(190.0f, 100.0f);
    ASSERT_NE(text->getTexture(), nullptr);
    // The draws are a lambda so that the same ones can be queued directly and again by capture().
    // Each call acquires the models anew. The translation is in logical pixels, so it must be
    // applied before the change to device coordinates.
    const auto queue = [&] {
        const glm::mat4 ndc = renderer->getLogicalToNDCTransform();
        renderer->draw(ndc * glm::translate(glm::mat4(1.0f), glm::vec3(at.x, at.y, 0.0f)), text->acquireModel(),
                       *text->getTexture());
        renderer->draw(ndc * glm::translate(glm::mat4(1.0f), glm::vec3(rightAt.x, rightAt.y, 0.0f)),
                       right->acquireModel(), *right->getTexture());
    };
    queue();
    const VulkanTest::Pixels pixels = capture(queue);
    ASSERT_EQ(pixels.width, 200);

    // The metrics box holds the glyphs; the underline runs from the pen origin to the pen's
    // end, so only the ink box (every drawn quad) holds it too.
    const AABB bounds = text->getLocalBoundsAABB();
    const AABB inkBox = text->getInkBox();
    // Five glyph quads and one underline make 24 vertices. The underline is added when its line
    // ends, so it is the last quad, at vertices 20 to 23.
    ASSERT_EQ(text->getModel().vertices.size(), 24u);
    const AABB underline = vertexBox(text->getModel(), 20, 4);
    // 'e' is character 1: its quad's box, where red must show.
    const AABB e = vertexBox(text->getModel(), 4, 4);
    int inkInside = 0, redInE = 0, redElsewhere = 0, rightInk = 0;
    float rightmostInk = 0.0f;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const auto p = pixels.at(x, y);
            // Ink is told by alpha alone, so the background must be transparent where nothing is
            // drawn.
            const bool ink = p[3] > 40;
            const float lx = static_cast<float>(x) + 0.5f, ly = static_cast<float>(y) + 0.5f;
            // Row 90 parts the two texts. The first has its origin at y = 30 and ends well above
            // it, and the second starts at y = 100.
            if (y >= 90) {  // the right-justified text
                if (ink) {
                    ++rightInk;
                    rightmostInk = std::max(rightmostInk, lx);
                }
                continue;
            }
            // Subtracting the origin takes the pixel's centre back into the text's own
            // coordinates, in which the boxes are given. The half pixel allowed below covers edges
            // that only partly fill a pixel.
            const float tx = lx - at.x, ty = ly - at.y;
            const auto inside = [&](const AABB& box) {
                return tx >= box.min.x - 0.5f && tx <= box.max.x + 0.5f && ty >= box.min.y - 0.5f &&
                       ty <= box.max.y + 0.5f;
            };
            if (!ink) continue;
            EXPECT_TRUE(inside(inkBox)) << "ink at (" << x << ", " << y << ") outside the ink box";
            EXPECT_TRUE(inside(bounds) || inside(underline))
                << "glyph ink at (" << x << ", " << y << ") outside the metrics box";
            ++inkInside;
            // White ink, even when faint, has green and blue as strong as its red, so it fails
            // this test. Only the colour area can pass it.
            const bool red = p[0] > 150 && p[1] < 60 && p[2] < 60;
            const bool inE = tx >= e.min.x && tx <= e.max.x && ty >= e.min.y && ty <= e.max.y;
            if (red && inE) ++redInE;
            if (red && !inE) ++redElsewhere;
        }
    EXPECT_GT(inkInside, 150) << "Hello was drawn";
    EXPECT_GT(redInE, 10) << "the colour area paints the e";
    EXPECT_EQ(redElsewhere, 0) << "and nothing else";
    // The underline: one row below the baseline with ink along nearly the whole line.
    int longestRow = 0;
    // The rows searched run from the text's origin to the bottom of its metrics box and stop
    // before the second text. The count is of all strong pixels in a row, not of an unbroken run.
    // Letters leave gaps between their strokes, so only the underline can fill nine tenths of the
    // width.
    for (int y = static_cast<int>(at.y); y < static_cast<int>(at.y + bounds.max.y) + 1 && y < 90; ++y) {
        int run = 0;
        for (int x = 0; x < pixels.width; ++x) run += pixels.at(x, y)[3] > 200 ? 1 : 0;
        longestRow = std::max(longestRow, run);
    }
    EXPECT_GT(static_cast<float>(longestRow), bounds.size.x * 0.9f) << "an underline spans the line";
    EXPECT_GT(rightInk, 50);
    EXPECT_LE(rightmostInk, rightAt.x + 0.5f) << "right-justified ink ends at its origin";
    // The lower limit matters as much as the upper: text starting far to the left of its origin
    // would pass the check above. A few pixels are allowed because the ink box has a transparent
    // margin and curved edges fade out.
    EXPECT_GT(rightmostInk, rightAt.x - 4.0f);
}

}  // namespace
