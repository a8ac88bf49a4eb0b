// Texture and shader files far past their size limits, through every door a script has, on the
// real program under the test's Xvfb with the software driver: an archive of under a kilobyte
// whose one member expands to 1000 MiB of zeros, and a sparse file of 2 GiB. Each is refused
// from the size the tree already knows, before a byte of it is read: the program's peak memory
// stays where it was and the window goes on drawing.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "modules/WindowScriptSupport.hpp"
#include "renderer/EmbeddedShaders.hpp"
#include "renderer/ImageDecode.hpp"
#include "renderer/SpirvCheck.hpp"
#include "support/BuildPaths.hpp"
#include "support/SpirvPadding.hpp"
#include "support/WindowCapture.hpp"
#include "support/ZipFixture.hpp"

using namespace WindowScript;
using WindowCapture::CaptureHelper;
using WindowCapture::capture;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// The process's peak resident memory in bytes (VmHWM), or 0 when it cannot be read.
std::uint64_t peakMemory(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

std::string testShader(const std::string& name) {
    std::ifstream in(TestSupport::testShaderDir() + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(AssetSizeCaps, HugeTexturesAndShadersAreRefusedBeforeTheyAreRead) {
    TestSupport::TempDir dir;
    // bzip2 packs the zeros some millionfold; where this libzip cannot write it, deflate's
    // thousandfold still makes a member far past every limit.
    const int method = zip_compression_method_supported(ZIP_CM_BZIP2, 1) ? ZIP_CM_BZIP2 : ZIP_CM_DEFLATE;
    const std::string zip = dir.path() + "/bomb/z.zip";
    std::filesystem::create_directories(dir.path() + "/bomb");
    std::filesystem::create_directories(dir.path() + "/rom");
    TestSupport::writeZip(zip, {{"big.png", {}, method, 1000 * MiB}});
    const std::uint64_t zipSize = std::filesystem::file_size(zip);
    if (method == ZIP_CM_BZIP2) EXPECT_LT(zipSize, 2048u);
    {
        std::ofstream sparse(dir.path() + "/rom/sparse.png", std::ios::binary);
    }
    std::filesystem::resize_file(dir.path() + "/rom/sparse.png", 2048 * MiB);
    const std::string vertex = testShader("background_ndc.vert.spv");
    ASSERT_GT(vertex.size(), 20u) << "test shader missing";
    dir.write("rom/shaders/background_ndc.vert.spv", vertex);
    const std::string go = dir.path() + "/go";
    dir.write("rom/index.js", script(std::string(CaptureHelper) + R"(
        import * as UI from 'Orvek/UserInterface';
        import * as R from 'Orvek/Renderable';
        import { mount, getText } from 'Velmoradin/Assets';
        const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        const shader = (name) => '/rom/shaders/' + name;
        const refused = async (label, p) => {
            try { info(label + ' resolves ' + JSON.stringify(await p)); } catch (e) { info(label + ' refused'); }
        };
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 800, height: 600, title: 'Caps' });
                await W.setUiScaling(w, { mode: 'fixed' });
                info('mounted ' + await mount(')" + zip + R"(', '/rom/z'));
                const box = await UI.createElement(w, {contentAlign: 'fill', renderable: {type: 'box', colour: [0, 1, 0, 1]},
                                                       item: {aabb: {min: {x: 0, y: 0}, max: {x: 800, y: 600}}}});
                const sprite = await UI.createElement(w, {renderable: {type: 'sprite'},
                                                          item: {aabb: {min: {x: 0, y: 0}, max: {x: 10, y: 10}}}});
                await UI.attachRoot(w, box);
                await shoot('before');
                info('measure before');
                // The test reads the peak memory now, and then writes the file this waits for.
                while ((await getText(')" + go + R"(').catch(() => '')) === '') await pause(10);
                const handle = await UI.getRenderable(w, sprite);
                for (const path of ['/rom/z/big.png', '/rom/sparse.png']) {
                    await refused('UI.setTexture ' + path, UI.setTexture(w, sprite, path));
                    await refused('Renderable.setTexture ' + path, R.setTexture(handle, w, path));
                    await refused('UI.setShader vert ' + path, UI.setShader(w, box, {vert: path, frag: shader('background_ndc.vert.spv')}));
                    await refused('UI.setShader frag ' + path,
                                  UI.setShader(w, box, {vert: shader('background_ndc.vert.spv'), frag: path}));
                }
                await shoot('after');
                info('measure after');
                quit();
            });
        })"));
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    ProcessOptions options;
    options.onOutput = [&](int pid, const std::string& out) {
        if (before == 0 && TestSupport::hasRow(out, "info measure before")) {
            before = peakMemory(pid);
            std::ofstream(go) << "go";
        }
        if (after == 0 && TestSupport::hasRow(out, "info measure after")) after = peakMemory(pid);
        return after != 0;
    };
    if (!prepareWindowed(options)) return;
    const auto r = runProcess({TestSupport::programPath(), "-m", dir.path() + "/rom"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    std::vector<std::string> rows{"info mounted true"};
    for (const std::string path : {"/rom/z/big.png", "/rom/sparse.png"}) {
        for (const std::string door : {"UI.setTexture ", "Renderable.setTexture ", "UI.setShader vert ",
                                       "UI.setShader frag "})
            rows.push_back("info " + door + path + " refused");
    }
    expectRows(r, rows);
    ASSERT_GT(before, 0u);
    ASSERT_GT(after, 0u);
    // Reading either file whole would add at least 1000 MiB.
    EXPECT_LT(after, before + 256 * MiB) << "peak " << before / MiB << " MiB before, " << after / MiB << " MiB after";
    EXPECT_NE((r.out + r.err).find("[renderable] Failed to load /rom/z/big.png: TexturePool: asset is larger than the "
                                   "limit of " + std::to_string(Orvek::MaxImageFileBytes) + " bytes: /rom/z/big.png"),
              std::string::npos)
        << r.out << r.err;
    const auto shot = capture(r, "after");
    ASSERT_EQ(shot.width, 800) << r.out << r.err;
    const auto centre = shot.at(400, 300);
    EXPECT_TRUE(centre[0] < 50 && centre[1] > 200 && centre[2] < 50)
        << centre[0] << "," << centre[1] << "," << centre[2] << ": the box is still drawn green";
}

// Shader files past the size read at once but within the limit, from an archive whose bzip2
// members expand to megabytes: both doors accept the pair at once and the files are read and
// checked on the pool's reading thread. The valid one then draws; the one of zeros is refused
// in the log with its file named, and its element keeps drawing as before. The reads finish in
// the order they were asked for, so once the refusal is logged the valid pair has been built.
TEST(AssetSizeCaps, LargeShaderFilesAreReadOffTheProcessThread) {
    TestSupport::TempDir dir;
    const int method = zip_compression_method_supported(ZIP_CM_BZIP2, 1) ? ZIP_CM_BZIP2 : ZIP_CM_DEFLATE;
    const std::vector<std::uint8_t> green = [] {
        const std::string bytes = testShader("solid_green.frag.spv");
        return TestSupport::paddedSpirv({bytes.begin(), bytes.end()}, 3 * MiB);
    }();
    ASSERT_GT(green.size(), Orvek::InlineShaderFileBytes);
    const Orvek::EmbeddedShaders::Module vertex = Orvek::EmbeddedShaders::vertex();
    const std::string zip = dir.path() + "/shaders.zip";
    TestSupport::writeZip(zip, {{"plain.vert.spv", std::string(reinterpret_cast<const char*>(vertex.words), vertex.bytes)},
                                {"green.frag.spv", std::string(green.begin(), green.end()), method},
                                {"zeros.frag.spv", {}, method, Orvek::MaxShaderFileBytes - 64}});
    const std::string go = dir.path() + "/go";
    dir.write("rom/index.js", script(std::string(CaptureHelper) + R"(
        import * as UI from 'Orvek/UserInterface';
        import * as R from 'Orvek/Renderable';
        import { mount, getText } from 'Velmoradin/Assets';
        const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        const box = (colour) => ({contentAlign: 'fill', item: {size: {x: 400, y: 600}}, renderable: {type: 'box', colour}});
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 800, height: 600, title: 'Shaders' });
                await W.setUiScaling(w, { mode: 'fixed' });
                info('mounted ' + await mount(')" + zip + R"(', '/rom/z'));
                const root = await UI.createElement(w, {layout: {type: 'row'},
                                                         child: [{id: 'left', ...box([1, 0, 0, 1])}, {id: 'right', ...box([0, 0, 1, 1])}]});
                await UI.attachRoot(w, root);
                const left = await UI.getElementById(w, 'left');
                const right = await UI.getElementById(w, 'right');
                await shoot('before');
                info('UI.setShader ' + await UI.setShader(w, left, {vert: '/rom/z/plain.vert.spv', frag: '/rom/z/green.frag.spv'}));
                const handle = await UI.getRenderable(w, right);
                info('Renderable.setShader ' + await R.setShader(handle, w, {vert: '/rom/z/plain.vert.spv', frag: '/rom/z/zeros.frag.spv'}));
                await shoot('during');
                // The test writes the file once the refusal is in the log.
                while ((await getText(')" + go + R"(').catch(() => '')) === '') await pause(10);
                await shoot('after');
                quit();
            });
        })"));
    ProcessOptions options;
    bool refused = false;
    const std::string refusal = "warn [shader] Failed to load /rom/z/plain.vert.spv with /rom/z/zeros.frag.spv: ShaderPool: "
                                "shader file is not SPIR-V";
    options.onOutput = [&](int, const std::string& out) {
        if (!refused && TestSupport::hasRow(out, refusal)) {
            refused = true;
            std::ofstream(go) << "go";
        }
        return false;
    };
    if (!prepareWindowed(options)) return;
    const auto r = runProcess({TestSupport::programPath(), "-m", dir.path() + "/rom"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {"info mounted true", "info UI.setShader true", "info Renderable.setShader true"});
    EXPECT_TRUE(refused) << r.out << r.err;
    for (const char* label : {"before", "during", "after"}) {
        const auto shot = capture(r, label);
        ASSERT_EQ(shot.width, 800) << label << r.out << r.err;
        const auto right = shot.at(600, 300);
        EXPECT_TRUE(right[0] < 50 && right[1] < 50 && right[2] > 200) << label << ": the refused pair's box stays blue";
    }
    const auto before = capture(r, "before").at(200, 300);
    EXPECT_TRUE(before[0] > 200 && before[1] < 50) << "red before its shader";
    const auto after = capture(r, "after").at(200, 300);
    EXPECT_TRUE(after[0] < 50 && after[1] > 200 && after[2] < 50)
        << after[0] << "," << after[1] << "," << after[2] << ": the green shader applies once read";
}
