// Shader files are checked before a driver sees them: cut-off streams, absurd id bounds,
// broken instructions and modules without an entry point of the right stage are refused
// with a reason, through the check itself and through the shader pool on the software
// driver; pairs that use what their pipeline lacks are refused; and a seeded mutation loop
// over a vertex and a fragment module builds pipelines on the software driver.
// Long run: VELMORADIN_FUZZ_ITERATIONS=20000 ./velmoradin_tests --gtest_filter='ShaderMutants.*'
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"
#include "support/CapturedLog.hpp"
#include "support/SpirvPadding.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "network/FuzzSupport.hpp"
#include "renderer/BuiltInShaderFiles.hpp"
#include "renderer/EmbeddedShaders.hpp"
#include "renderer/GpuPostFxBackend.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/ShaderPool.hpp"
#include "renderer/SpirvCheck.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "renderer/support/ResultsHeld.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Orvek::ShaderStage;

// A file that cannot be opened gives an empty vector, not an error, so the tests below assert a
// size above 20 bytes before they rely on a shader that was read this way.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes testShader(const char* name) { return fileBytes(TestSupport::testShaderDir() + "/" + name); }

Bytes fragmentModule() { return testShader("solid_green.frag.spv"); }

// Takes the accessor itself, so one helper serves the vertex, fragment and mask modules. The
// embedded words are copied out as bytes (m.bytes counts bytes, not words), which leaves the tests
// free to alter the result.
Bytes builtIn(Orvek::EmbeddedShaders::Module (*module)()) {
    const Orvek::EmbeddedShaders::Module m = module();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.words);
    return Bytes(bytes, bytes + m.bytes);
}

Bytes vertexModule() { return builtIn(Orvek::EmbeddedShaders::vertex); }

// The index counts 32-bit words, not bytes: index 3 reads bytes 12 to 15. The copy through memcpy
// avoids reading a byte buffer through a misaligned pointer of another type. There is no range
// check, so the caller keeps index below size / 4.
std::uint32_t word(const Bytes& b, std::size_t index) {
    std::uint32_t w;
    std::memcpy(&w, b.data() + index * 4, 4);
    return w;
}

// The module is taken by value, so the caller's bytes stay intact and one good module can feed
// many broken cases. As with word(), the index must lie inside the module.
Bytes withWord(Bytes b, std::size_t index, std::uint32_t value) {
    std::memcpy(b.data() + index * 4, &value, 4);
    return b;
}

// Keeps the first words of a module, which must have at least that many. Callers that want half
// pass size / 8: a module of 400 bytes has 100 words, 400 / 8 is 50, and 50 words are 200 bytes.
Bytes cut(const Bytes& b, std::size_t words) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(words * 4)); }

// The first instruction after the header: its word count made to reach past the end.
Bytes overlongInstruction(const Bytes& b) {
    // A SPIR-V header is five words, so word 5 begins the first instruction. Its upper 16 bits
    // hold the word count and its lower 16 the opcode. Only the count changes, to 65,535 words, so
    // the instruction is still a known one that runs past the end.
    const std::uint32_t first = word(b, 5);
    return withWord(b, 5, (0xFFFFu << 16) | (first & 0xFFFFu));
}

// The entry point's name with a non-zero byte after its nul (the validator lets it pass).
Bytes dirtyEntryPointPadding(Bytes b) {
    // Walks from instruction to instruction by adding each word count. That holds only for a
    // well-formed module, since a count of zero would never move on; this helper is given an
    // unaltered test shader.
    for (std::size_t at = 5; at < b.size() / 4;) {
        const std::uint32_t instruction = word(b, at);
        // Opcode 15 is OpEntryPoint: its words are the opcode, the execution model, the function
        // id, then the name. "main" fills word at + 3 exactly, so word at + 4 holds the nul and
        // three bytes of padding. Setting the top bit dirties the last of those bytes and leaves
        // the nul alone, so the name still reads as "main".
        if ((instruction & 0xFFFFu) == 15) return withWord(b, at + 4, word(b, at + 4) | 0x80000000u);  // "main", then nul
        at += instruction >> 16;
    }
    // Without an entry point the result is empty, which the size assertion in the interface test
    // turns into a failure.
    return {};
}

// The two untouched modules must pass first. Otherwise a refusal further down could come from the
// source shader and not from the change made to it.
TEST(ShaderCheck, RefusesBrokenModulesWithAReason) {
    const Bytes vert = vertexModule();
    const Bytes frag = fragmentModule();
    // The header alone takes 20 bytes, so a larger size shows that the file was found and has
    // instructions. It also keeps cut() and withWord() within bounds.
    ASSERT_GT(frag.size(), 20u) << "test shader missing";
    EXPECT_EQ(Orvek::checkSpirv(vert, ShaderStage::Vertex), "");
    EXPECT_EQ(Orvek::checkSpirv(frag, ShaderStage::Fragment), "");
    const struct {
        const char* name;
        Bytes module;
        ShaderStage stage;
        const char* reason;  // part of the text, or null for any
    } cases[] = {
        {"cut to half", cut(frag, frag.size() / 8), ShaderStage::Fragment, nullptr},
        {"cut to the header", cut(vert, 5), ShaderStage::Vertex, nullptr},
        {"id bound 0xFFFFFFFF", withWord(frag, 3, 0xFFFFFFFFu), ShaderStage::Fragment, "id bound 4294967295 is too large"},
        {"id bound 0", withWord(vert, 3, 0), ShaderStage::Vertex, nullptr},
        {"instruction past the end", overlongInstruction(frag), ShaderStage::Fragment, nullptr},
        {"not SPIR-V", Bytes{'#', 'v', 'e', 'r', 's', 'i', 'o', 'n', ' ', '4', '5', '0', 0, 0, 0, 0, 0, 0, 0, 0},
         ShaderStage::Fragment, "not SPIR-V"},
        {"fragment module as vertex", frag, ShaderStage::Vertex, "no vertex entry point \"main\""},
        {"vertex module as fragment", vert, ShaderStage::Fragment, "no fragment entry point \"main\""},
    };
    for (const auto& c : cases) {
        const std::string reason = Orvek::checkSpirv(c.module, c.stage);
        // checkSpirv reports acceptance as an empty string, so any text at all counts as a
        // refusal. The wording is compared only where a case names it, and then as a part of the
        // whole text.
        EXPECT_FALSE(reason.empty()) << c.name;
        if (c.reason != nullptr) EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
}

// Refusals here belong to the pair and its pipeline, not to one module: the same bloom fragment
// shader fits the effect layout and is refused with the scene layout. Pairs that fit are in the
// table too, so a check that grew too strict would fail as well.
TEST(ShaderInterface, PairsThatUseWhatTheirPipelineLacksAreRefused) {
    using Orvek::PipelineInterface;
    const PipelineInterface scene = PipelineInterface::scene();
    const PipelineInterface effect = PipelineInterface::effect();
    const Bytes vert = builtIn(Orvek::EmbeddedShaders::vertex);
    const Bytes frag = builtIn(Orvek::EmbeddedShaders::fragment);
    const Bytes fullScreen = testShader("postfx_fullscreen.vert.spv");
    const std::string lighting(TestSupport::lightingShaderDir());
    const struct {
        const char* name;
        Bytes vertex;
        Bytes fragment;
        // A reference, so the scene and effect objects above must outlive the table.
        const PipelineInterface& pipeline;
        // The stage that gets the blame. It is compared only when there is a fault; in the rows
        // that fit, the value is a filler.
        ShaderStage stage;
        const char* reason;  // empty: the pair fits
    } cases[] = {
        {"built-in pair", vert, frag, scene, ShaderStage::Vertex, ""},
        {"built-in mask pair", vert, builtIn(Orvek::EmbeddedShaders::maskFragment), scene, ShaderStage::Vertex, ""},
        {"a varying of its own (location 2)", testShader("background_ndc.vert.spv"),
         testShader("background_box.frag.spv"), scene, ShaderStage::Vertex, ""},
        {"lighting", fileBytes(lighting + "/lighting.vert.spv"), fileBytes(lighting + "/lighting_point.frag.spv"),
         scene, ShaderStage::Vertex, ""},
        {"bloom pass", fullScreen, testShader("postfx_bloom.frag.spv"), effect, ShaderStage::Vertex, ""},
        {"attribute the vertex lacks", testShader("interface_extra_attribute.vert.spv"), frag, scene,
         ShaderStage::Vertex, "input at location 3 is not a vertex attribute of the pipeline"},
        {"scene vertex shader in a pass", vert, testShader("postfx_invert.frag.spv"), effect, ShaderStage::Vertex,
         "push-constant block of 112 bytes is larger than the pipeline's 32"},
        {"input nobody writes", vert, testShader("interface_unwritten_input.frag.spv"), scene, ShaderStage::Fragment,
         "input at location 3 is not written by the vertex shader"},
        {"binding the layout lacks", vert, testShader("interface_sampler_binding1.frag.spv"), scene,
         ShaderStage::Fragment, "set 0, binding 1 is not in the pipeline's layout"},
        {"pass shader with the scene layout", fullScreen, testShader("postfx_bloom.frag.spv"), scene,
         ShaderStage::Fragment, "set 0, binding 1 is not in the pipeline's layout"},
        {"3-D texture", vert, testShader("interface_sampler3d.frag.spv"), scene, ShaderStage::Fragment,
         "set 0, binding 0 must be a sampler2D of floats"},
        {"push constants past the range", vert, testShader("interface_large_push.frag.spv"), scene,
         ShaderStage::Fragment, "push-constant block of 144 bytes is larger than the pipeline's 128"},
        {"second colour output", vert, testShader("interface_second_output.frag.spv"), scene, ShaderStage::Fragment,
         "output at location 1 has no colour attachment (only location 0 has)"},
        {"entry point name padded with junk", vert, dirtyEntryPointPadding(fragmentModule()), scene,
         ShaderStage::Fragment, "the entry point's name is not padded with zero bytes"},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.vertex.size(), 20u) << c.name << ": test shader missing";
        ASSERT_GT(c.fragment.size(), 20u) << c.name << ": test shader missing";
        // Each module must pass on its own before the pair is tried, so the fault that follows can
        // come only from the interface check. The row with junk after the entry point's name
        // passes here as well and is caught by checkShaderInterface.
        ASSERT_EQ(Orvek::checkSpirv(c.vertex, ShaderStage::Vertex), "") << c.name;
        ASSERT_EQ(Orvek::checkSpirv(c.fragment, ShaderStage::Fragment), "") << c.name;
        const Orvek::ShaderFault fault = Orvek::checkShaderInterface(c.vertex, c.fragment, c.pipeline);
        // The whole text is compared here, not a part of it as in the module test, so a change to
        // the wording of a fault has to be made in the table too.
        EXPECT_EQ(fault.reason, c.reason) << c.name;
        if (!fault.reason.empty()) {
            EXPECT_EQ(fault.stage, c.stage) << c.name;
        }
    }
}

// Files are written under the scratch folder and loaded under /rom. The tree is indexed when it is
// mounted, so a test writes the files it will ask for before it calls open().
class ShaderPoolFiles : public VulkanTest::RendererFixture {
protected:
    void write(const std::string& name, const Bytes& bytes) { VulkanTest::writeBytes(scratch / name, bytes.data(), bytes.size()); }
    // Turns a load that throws into its message, so a test can compare text. "(loaded)" stands for
    // success and cannot be mistaken for a refusal, as those begin with "ShaderPool: ". Both names
    // are relative to /rom/.
    std::string loadError(const std::string& vert, const std::string& frag) {
        try {
            renderer->getShaderPool()->load("/rom/" + vert, "/rom/" + frag, vkr::BlendMode::Opaque);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(loaded)";
    }
};

TEST_F(ShaderPoolFiles, CutAndOverboundModulesNeverReachTheDriver) {
    const Bytes frag = fragmentModule();
    write("v.spv", vertexModule());
    write("f.spv", frag);
    write("half.spv", cut(frag, frag.size() / 8));
    write("bound.spv", withWord(frag, 3, 0xFFFFFFFFu));
    write("unwritten.spv", testShader("interface_unwritten_input.frag.spv"));
    write("extra.spv", testShader("interface_extra_attribute.vert.spv"));
    open();
    // The good pair goes first: it shows that the partners used in the refusals below are sound,
    // and it is the single entry that the size check at the end expects.
    EXPECT_EQ(loadError("v.spv", "f.spv"), "(loaded)");
    EXPECT_EQ(loadError("v.spv", "bound.spv"),
              "ShaderPool: invalid fragment shader /rom/bound.spv: id bound 4294967295 is too large");
    // rfind with position 0 compares only the start of the text. The prefix is fixed, while the
    // reason after it is left open because a cut module may fail in more than one way.
    EXPECT_EQ(loadError("v.spv", "half.spv").rfind("ShaderPool: invalid fragment shader /rom/half.spv: ", 0), 0u);
    // The fragment module stands in both places. The vertex slot is the wrong one, so the message
    // must name the vertex shader.
    EXPECT_EQ(loadError("f.spv", "f.spv"),
              "ShaderPool: invalid vertex shader /rom/f.spv: no vertex entry point \"main\"");
    EXPECT_EQ(loadError("v.spv", "unwritten.spv"),
              "ShaderPool: invalid fragment shader /rom/unwritten.spv: input at location 3 is not written by the "
              "vertex shader");
    EXPECT_EQ(loadError("extra.spv", "f.spv"),
              "ShaderPool: invalid vertex shader /rom/extra.spv: input at location 3 is not a vertex attribute of "
              "the pipeline");
    EXPECT_EQ(renderer->getShaderPool()->size(), 1u) << "nothing cached for the refused pairs";
}

TEST_F(ShaderPoolFiles, LargeFilesAreReadOffTheCallersThreadAndDrawDefaultUntilBuilt) {
    writeGreenShader();
    // Twice the limit for reading at once, so the load has to take the deferred path. The padding
    // must leave the module valid, or the wait would end in a refusal and not in a green quad.
    const Bytes big = TestSupport::paddedSpirv(fragmentModule(), 2 * Orvek::InlineShaderFileBytes);
    ASSERT_EQ(Orvek::checkSpirv(big, ShaderStage::Fragment), "") << "padding keeps the module valid";
    write("custom/big.frag.spv", big);
    // Made from the padded module so that it is large too: its refusal arrives later through the
    // log, where a small file would make load() throw.
    write("custom/bound.frag.spv", withWord(big, 3, 0xFFFFFFFFu));
    open();
    vk::ShaderPool& pool = *renderer->getShaderPool();
    const std::string vert = "/rom/custom/plain.vert.spv";
    // While this object lives, the loads stay pending however fast the reading thread is. The
    // checks on the waiting state therefore do not depend on timing; the reset further down lets
    // the results through.
    auto held = std::make_unique<VulkanTest::ResultsHeld>();
    const vk::ShaderHandle green = pool.load(vert, "/rom/custom/big.frag.spv", vkr::BlendMode::Opaque);
    EXPECT_EQ(green.pipeline, VK_NULL_HANDLE) << "returned before the file is read";
    // The key is set although there is no pipeline yet. It identifies the pair: loading the same
    // paths again gives the same key and starts no second read, so three loads leave two pending.
    EXPECT_NE(green.key, 0u);
    EXPECT_EQ(pool.load(vert, "/rom/custom/big.frag.spv", vkr::BlendMode::Opaque).key, green.key);
    const vk::ShaderHandle refused = pool.load(vert, "/rom/custom/bound.frag.spv", vkr::BlendMode::Opaque);
    EXPECT_EQ(pool.pendingCount(), 2u) << "one read per pair";
    auto model = VulkanTest::quad(10, 10, 40, 40);
    // Draws with the handle from the first load, whose pipeline was null. The same handle is used
    // again after the build, which shows that a caller need not load again to get the finished
    // shader.
    const auto queue = [&] {
        renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture(), green);
    };
    queue();
    const VulkanTest::Pixels waiting = capture(queue);
    // Pixel (30, 30) lies inside the quad and (100, 100) outside it. White there means the default
    // shader drew the quad; a quad that was skipped would leave the clear colour.
    EXPECT_TRUE(VulkanTest::near(waiting.at(30, 30), {255, 255, 255, 255})) << "frames go on, drawn by default";
    EXPECT_TRUE(VulkanTest::near(waiting.at(100, 100), {0, 0, 0, 0})) << "outside the quad";
    EXPECT_EQ(pool.pendingCount(), 2u);

    held.reset();
    TestSupport::CapturedLog log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The deadline only stops a stuck read from hanging the suite; the loop ends as soon as
    // nothing is pending. It resolves green alone, yet the refused pair must leave the pending
    // count too.
    while (pool.pendingCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        pool.resolve(green);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(pool.pendingCount(), 0u);
    EXPECT_NE(pool.resolve(green), VK_NULL_HANDLE);
    EXPECT_EQ(pool.resolve(refused), VK_NULL_HANDLE);
    // The list must hold exactly this one entry, so the refusal is logged once and the good pair
    // logs nothing.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  "[shader] Failed to load /rom/custom/plain.vert.spv with /rom/custom/bound.frag.spv: "
                                  "ShaderPool: invalid fragment shader /rom/custom/bound.frag.spv: id bound 4294967295 "
                                  "is too large"});
    queue();
    const VulkanTest::Pixels built = capture(queue);
    EXPECT_TRUE(VulkanTest::near(built.at(30, 30), {0, 255, 0, 255})) << "the shader applies once read";
    EXPECT_TRUE(VulkanTest::near(built.at(100, 100), {0, 0, 0, 0})) << "outside the quad";
    // One entry for the green pair; the refused pair leaves none behind.
    EXPECT_EQ(pool.size(), 1u);
}

// A file that replaces a built-in shader and is past the size read at once: the window opens and
// draws with the built-in module while the file is read and checked on a reading thread (held
// here for as long as the test needs), and the pipelines are built again with it once it has
// come. It is read once: a new render pass (a new sample count) is built from what was read,
// though the file has changed since.
TEST_F(ShaderPoolFiles, LargeBuiltInReplacementsAreReadOffTheFrameAndOnlyOnce) {
    write("shaders/fragment.spv", TestSupport::paddedSpirv(fragmentModule(), 2 * Orvek::InlineShaderFileBytes));
    auto held = std::make_unique<VulkanTest::ResultsHeld>();
    open();
    // Built-in replacements are counted by this object, apart from the shader pool's own pending
    // loads.
    Orvek::BuiltInShaderFiles& files = *internals(*renderer).builtInShaders;
    EXPECT_EQ(files.pendingCount(), 1u) << "read apart from the window's first frames";
    auto model = VulkanTest::quad(10, 10, 40, 40);
    const auto queue = [&] {
        renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture());
    };
    queue();
    const VulkanTest::Pixels waiting = capture(queue);
    EXPECT_TRUE(VulkanTest::near(waiting.at(30, 30), {255, 255, 255, 255})) << "the built-in shader meanwhile";
    EXPECT_TRUE(VulkanTest::near(waiting.at(100, 100), {0, 0, 0, 0})) << "outside the quad";

    held.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // No handle exists to resolve here, so the test keeps rendering frames until the file has been
    // taken up. Each of them must succeed, as a window goes on drawing during the wait.
    while (files.pendingCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(renderer->render().ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(files.pendingCount(), 0u);
    queue();
    const VulkanTest::Pixels replaced = capture(queue);
    EXPECT_TRUE(VulkanTest::near(replaced.at(30, 30), {0, 255, 0, 255})) << "the replacement once read";
    EXPECT_TRUE(VulkanTest::near(replaced.at(100, 100), {0, 0, 0, 0})) << "outside the quad";

    // The file now holds the built-in module, which draws the quad white. A second read for the
    // new render pass would therefore show as a white pixel, while green proves that the bytes
    // from the first read were used.
    write("shaders/fragment.spv", builtIn(Orvek::EmbeddedShaders::fragment));
    renderer->set_msaa_sample_count(VK_SAMPLE_COUNT_4_BIT);
    ASSERT_TRUE(renderer->recreate_swapchain().ok());
    queue();
    const VulkanTest::Pixels rebuilt = capture(queue);
    EXPECT_TRUE(VulkanTest::near(rebuilt.at(30, 30), {0, 255, 0, 255})) << "not read again for a new render pass";
}

// A path of 100,000 characters that names a file: a folder mounted that deep.
TEST_F(ShaderPoolFiles, LongPathsAreShortenedInMessages) {
    write("deep/v.spv", vertexModule());
    write("deep/bound.spv", withWord(fragmentModule(), 3, 0xFFFFFFFFu));
    // These eleven bytes are no whole image, so the texture load throws and its message has to
    // carry the long path.
    write("deep/bad.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3});
    const std::string deep = "/rom/" + std::string(100000, 'x');
    ASSERT_TRUE(assets.mountPath((scratch / "deep").string(), deep));
    open();
    vk::ShaderPool& pool = *renderer->getShaderPool();
    // Four failures, in the order of the starts and ends below: a bad fragment module, a missing
    // vertex file, a missing fragment file and a bad image. Only the path of x characters is
    // mounted, so a path of y characters is a missing file.
    const std::string errors[] = {
        loadError(std::string(100000, 'x') + "/v.spv", std::string(100000, 'x') + "/bound.spv"),
        loadError(std::string(100000, 'y') + "/v.spv", std::string(100000, 'x') + "/bound.spv"),
        loadError(std::string(100000, 'x') + "/v.spv", std::string(100000, 'y') + "/bound.spv"),
        [&] {
            try {
                renderer->getTexturePool()->load(deep + "/bad.png", vkr::TextureSemantic::Color);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("(loaded)");
        }(),
    };
    const std::string starts[] = {"ShaderPool: invalid fragment shader /rom/xxx", "ShaderPool: cannot load vert: /rom/yyy",
                                  "ShaderPool: cannot load frag: /rom/yyy", "TexturePool: "};
    const std::string ends[] = {"xxx/bound.spv: id bound 4294967295 is too large", "yyy/v.spv", "yyy/bound.spv",
                                "xxx/bad.png"};
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        // The path alone has over 100,000 characters, so a limit of 320 holds only if the middle
        // is dropped. The two checks that follow make sure that the start of the path and the file
        // name survive.
        EXPECT_LE(errors[i].size(), 320u) << errors[i].substr(0, 100);
        EXPECT_EQ(errors[i].rfind(starts[i], 0), 0u) << errors[i].substr(0, 100);
        // The min keeps the substr position valid: for a message shorter than 100 characters the
        // unsigned subtraction would wrap and substr would throw.
        EXPECT_TRUE(errors[i].ends_with(ends[i])) << errors[i].substr(errors[i].size() - std::min<std::size_t>(errors[i].size(), 100));
    }
    EXPECT_EQ(pool.size(), 0u);
}

// Word-level mutations of SPIR-V: cuts, boundary id bounds, word counts and operands.
void mutate(Bytes& module, std::mt19937_64& rng) {
    // Gives a number from 0 to n - 1, or 0 when n is 0, which would otherwise be a division by
    // zero.
    const auto below = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    static constexpr std::uint32_t Words[] = {0, 1, 2, 3, 4, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const std::size_t words = module.size() / 4;
    for (int round = 1 + static_cast<int>(below(3)); round > 0; --round) {
        switch (below(5)) {
            // Keeps at least the five header words. The range comes from the length at the start,
            // so a later round can also lengthen a module that was cut: 100 words cut to 10 may be
            // resized to 60, and the 50 new words are zero.
            case 0: module.resize(4 * (5 + below(words - 5))); break;
            case 1: module = withWord(module, 3, Words[below(std::size(Words))]); break;
            case 2: {
                const std::size_t at = 5 + below(module.size() / 4 - 5);
                // Flips a single bit of a word after the header, which may hit an opcode, a word
                // count or an operand.
                module = withWord(module, at, word(module, at) ^ (1u << below(32)));
                break;
            }
            case 3: {
                const std::size_t at = 5 + below(module.size() / 4 - 5);
                module = withWord(module, at, Words[below(std::size(Words))]);
                break;
            }
            default: {  // an instruction's word count
                const std::size_t at = 5 + below(module.size() / 4 - 5);
                // Keeps the opcode and sets a count from 0 to 7. Zero is among them because a
                // reader that steps by the word count would stand still on it.
                module = withWord(module, at, (static_cast<std::uint32_t>(below(8)) << 16) | (word(module, at) & 0xFFFF));
                break;
            }
        }
        // Stops at six words or fewer. With five words nothing follows the header, so the next
        // round would pick index 5, one past the end.
        if (module.size() <= 24) return;
    }
}

// Mutants that pass the checks are built into real pipelines on the software driver, and the
// validation layer finds nothing wrong with them (the fixture's tear-down checks).
using ShaderMutants = ShaderPoolFiles;

TEST_F(ShaderMutants, MutatedModulesAreRefusedOrBuilt) {
    const std::uint64_t iterations = NetworkTest::fromEnvironment("VELMORADIN_FUZZ_ITERATIONS", 400);
    // A fixed default seed makes ordinary runs repeatable; the variable lets another sequence be
    // tried or a failing one be played again.
    std::mt19937_64 rng(NetworkTest::fromEnvironment("VELMORADIN_FUZZ_SEED", 0x5b1f));
    open();
    vk::ShaderPool& pool = *renderer->getShaderPool();
    const Bytes vert = vertexModule();
    const Bytes frag = fragmentModule();
    std::uint64_t built = 0;
    std::uint64_t refused = 0;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        // Both modules are copied afresh for each turn, so mutations do not pile up. Even turns
        // change the vertex module and odd ones the fragment module, and the partner stays good.
        Bytes v = vert;
        Bytes f = frag;
        mutate(i % 2 == 0 ? v : f, rng);
        try {
            // createPipeline hands the pipeline to the caller, so it is destroyed at once; a long
            // run would otherwise pile up thousands of them.
            VkPipeline pipeline = pool.createPipeline(v, f, vkr::BlendMode::Opaque);
            vkDestroyPipeline(internals(*renderer).windowBackend->device, pipeline, nullptr);
            ++built;
        } catch (const std::runtime_error& e) {
            ++refused;
            // Only a runtime_error with the pool's prefix counts as a refusal. An exception of
            // another kind is not caught here and fails the test.
            ASSERT_EQ(std::string(e.what()).rfind("ShaderPool: ", 0), 0u) << e.what();
        }
    }
    // With the default 400 turns, more than 100 mutants must be refused. Fewer would mean that the
    // mutations hardly touch anything the checks look at.
    EXPECT_GT(refused, iterations / 4);
    std::cout << "[shader fuzz] " << iterations << " mutants: " << built << " built, " << refused << " refused\n";
}

}  // namespace

namespace {

// Mutated shader files through the three doors that take them: the shader pool's pair files, an
// effect pass's files, and a built-in shader the mounted tree replaces. Each mutant is refused
// (the built-in door falls back to its built-in module) or built, and the next frame is drawn;
// with the validation layer and without, whose counts a long run prints for the closing notes:
// VELMORADIN_FUZZ_ITERATIONS=2400 ./velmoradin_tests --gtest_filter='*ShaderDoorMutants*'
class ShaderDoorMutants : public ShaderPoolFiles, public testing::WithParamInterface<bool> {};

// The tally for one way in. The call passed to time() returns true when its mutant was built and
// false when it was refused, so the refusals are not stored but come from mutants minus built.
struct DoorCounts {
    const char* door;
    std::uint64_t mutants = 0;
    std::uint64_t built = 0;
    std::uint64_t slow = 0;  // calls of a second or more, counted and never asserted
    template <typename Call>
    void time(Call call) {
        const auto start = std::chrono::steady_clock::now();
        if (call()) ++built;
        ++mutants;
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) ++slow;
    }
};

TEST_P(ShaderDoorMutants, MutatedFilesThroughEveryDoorAreRefusedOrBuilt) {
    const std::uint64_t iterations = NetworkTest::fromEnvironment("VELMORADIN_FUZZ_ITERATIONS", 100);
    std::mt19937_64 rng(NetworkTest::fromEnvironment("VELMORADIN_FUZZ_SEED", 0x5b20));
    // Set before open(), so that the choice is in place when the renderer is made.
    validation = GetParam();
    const Bytes sceneVert = vertexModule();
    const Bytes sceneFrag = fragmentModule();
    const Bytes effectVert = testShader("postfx_fullscreen.vert.spv");
    const Bytes effectFrag = testShader("postfx_invert.frag.spv");
    ASSERT_GT(effectFrag.size(), 20u) << "test shader missing";
    write("v.spv", sceneVert);
    write("f.spv", sceneFrag);
    write("ev.spv", effectVert);
    write("ef.spv", effectFrag);
    // The tree is indexed when it is mounted: every mutant is written first.
    for (std::uint64_t i = 0; i < iterations; ++i) {
        // The loop after open() works out the same parity to know which slot file i belongs in, so
        // the two must stay alike.
        const bool vertex = i % 2 == 0;
        Bytes scene = vertex ? sceneVert : sceneFrag;
        mutate(scene, rng);
        write("m" + std::to_string(i) + ".spv", scene);
        Bytes effect = vertex ? effectVert : effectFrag;
        mutate(effect, rng);
        write("em" + std::to_string(i) + ".spv", effect);
    }
    open();
    vk::ShaderPool& pool = *renderer->getShaderPool();
    const VkDevice device = internals(*renderer).windowBackend->device;
    DoorCounts doors[3] = {{"shader pool"}, {"effect pass"}, {"built-in replacement"}};
    std::string replacementLog;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        const bool vertex = i % 2 == 0;
        const std::string name = "m" + std::to_string(i) + ".spv";
        doors[0].time([&] {
            try {
                // The mutant takes the slot of its own stage and the good file takes the other:
                // turn 4 loads m4.spv with f.spv, turn 5 loads v.spv with m5.spv.
                pool.load(vertex ? "/rom/" + name : "/rom/v.spv", vertex ? "/rom/f.spv" : "/rom/" + name,
                          vkr::BlendMode::Opaque);
                return true;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind("ShaderPool: ", 0), 0u) << e.what();
                return false;
            }
        });
        // The replacement door's check; what passes it reaches the driver.
        doors[2].time([&] {
            Bytes bytes;
            EXPECT_TRUE(Orvek::readShaderFile(assets, "/rom/" + name, bytes));
            if (!Orvek::builtInReplacementFault(bytes, vertex ? ShaderStage::Vertex : ShaderStage::Fragment).empty())
                return false;
            // The bytes are copied into 32-bit words because Vulkan wants aligned code. The sizes
            // match exactly, since the mutations change a module's length by whole words only.
            std::vector<std::uint32_t> words(bytes.size() / 4);
            std::memcpy(words.data(), bytes.data(), bytes.size());
            const VkShaderModule module = Orvek::createShaderModule(device, words.data(), bytes.size());
            EXPECT_NE(module, VK_NULL_HANDLE) << "a module that passed the check is made";
            vkDestroyShaderModule(device, module, nullptr);
            return true;
        });
        // Has to be paired with the GetCapturedStderr call below within the same turn, because
        // GoogleTest allows one stderr capture at a time.
        testing::internal::CaptureStderr();  // the effect pass's refusals
        doors[1].time([&] {
            Orvek::PostFxPass pass;
            pass.id = "fuzz";
            // The prefix "e" turns the scene mutant's name into the effect mutant's: in turn 3,
            // m3.spv becomes /rom/em3.spv as the fragment file beside the good /rom/ev.spv.
            pass.vert = vertex ? "/rom/e" + name : "/rom/ev.spv";
            pass.frag = vertex ? "/rom/ef.spv" : "/rom/e" + name;
            renderer->set_post_fx_config({true, {pass}});
            // The frame must succeed even when the pass was refused, so one bad effect does not
            // stop drawing. Whether the pass was built is read from the back end only after this
            // frame.
            EXPECT_TRUE(renderer->render().ok()) << "mutant " << i;
            // The cast is to a reference, so a back end of another type throws and fails the test,
            // where a quiet miss would be counted as a refusal.
            auto& backend = dynamic_cast<Orvek::GpuPostFxBackend&>(*internals(*renderer).postFxBackend);
            return !backend.passGpu.empty() && backend.passGpu[0].pipeline != VK_NULL_HANDLE;
        });
        testing::internal::GetCapturedStderr();
    }
    // At least one mutant must be refused by the pool; if all were built, the run would say
    // nothing about the checks.
    EXPECT_LT(doors[0].built, iterations) << "the mutations reach the checks";
    for (const DoorCounts& door : doors)
        std::cout << "[shader door fuzz] " << (GetParam() ? "validation" : "no validation") << ", " << door.door
                  << ": " << door.mutants << " mutants, " << door.built << " built, " << door.mutants - door.built
                  << " refused, " << door.slow << " slow, 0 crashes, 0 hangs\n";
}

// Runs the whole test twice, with the validation layer and without. The names replace the default
// indices 0 and 1 in the test's full name, so a filter can pick one of them by word.
INSTANTIATE_TEST_SUITE_P(Layers, ShaderDoorMutants, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Validated" : "Plain"; });

}  // namespace
