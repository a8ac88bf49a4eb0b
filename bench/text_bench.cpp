// Text on the CPU per frame: 2,000 texts of 20 characters in DejaVu Sans laid out and
// meshed (glyph lookup, kerning, placement, quads, colours, anchoring and the hand-over of
// the mesh). The atlas lives in a real renderer's texture pool (software driver under a
// private Xvfb, no validation layer); glyphs are rasterised before timing starts, as in a
// steady scene.
//  - Text/Rebuild: every text rebuilds its unchanged string;
//  - Text/NewStrings: every text gets a different string of the same characters each frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/Assets.hpp"
#include "renderables/Text.hpp"
#include "renderer/Font.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"

namespace {

constexpr int TextCount = 2000;
constexpr int Characters = 20;

struct TextScene {
    Orvek::Assets assets;
    std::unique_ptr<VulkanTest::Window> window;
    std::unique_ptr<Orvek::VulkanRenderer> renderer;
    std::shared_ptr<vkr::Font> font;
    std::vector<std::unique_ptr<Orvek::Text>> texts;
    std::vector<std::string> strings[2];

    std::string open() {
        window = std::make_unique<VulkanTest::Window>(320, 240, true, false);
        if (!window->ok()) return window->failure();
        renderer = std::make_unique<Orvek::VulkanRenderer>();
        renderer->set_assets(&assets);
        const Orvek::RendererResult result = renderer->initialize(window->instanceHandle(), window->takeSurface(),
                                                                  window->surfaceFactory(), 320, 240, 1);
        if (!result.ok()) return "renderer: " + result.message;
        font = renderer->share_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        if (!font) return "no DejaVu Sans";
        const std::string alphabet = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789";
        for (int i = 0; i < TextCount; ++i) {
            for (int variant = 0; variant < 2; ++variant) {
                std::string s;
                for (int c = 0; c < Characters; ++c)
                    s += alphabet[static_cast<std::size_t>(i * 7 + c * 13 + variant * 5) % alphabet.size()];
                strings[variant].push_back(s);
            }
            auto text = std::make_unique<Orvek::Text>(strings[0].back(), font, 18);
            text->setStyle(i % 4 == 0 ? Orvek::TextStyle::Underline : 0u);
            text->prepare();
            text->setString(strings[1].back());
            text->prepare();
            if (text->getModel().vertices.empty()) return "a text built no mesh";
            texts.push_back(std::move(text));
        }
        return {};
    }
};

TextScene& scene() {
    static TextScene* shared = nullptr;
    if (shared == nullptr) {
        shared = new TextScene();  // left to the process's end: the driver tears down with it
        const std::string error = shared->open();
        if (!error.empty()) {
            delete shared;
            shared = nullptr;
            throw std::runtime_error(error);
        }
    }
    return *shared;
}

// Runs `frame` over the scene once per iteration; the scene is made on first use.
template <typename Frame>
void eachFrame(benchmark::State& state, Frame frame) {
    TextScene* s = nullptr;
    try {
        s = &scene();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        frame(*s);
        benchmark::DoNotOptimize(s->texts.back()->getModel().vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * TextCount);
}

void TextRebuild(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    eachFrame(state, [count](TextScene& s) {
        for (std::size_t i = 0; i < count; ++i) {
            s.texts[i]->setRequiresRebuild(true);
            s.texts[i]->prepare();
        }
    });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// 200 texts fit the caches; 2,000 (the frame asked for) do not.
BENCHMARK(TextRebuild)->Name("Text/Rebuild")->Arg(200)->Arg(TextCount)->ArgNames({"texts"})->Unit(benchmark::kMillisecond);

void TextNewStrings(benchmark::State& state) {
    int variant = 0;
    eachFrame(state, [&variant](TextScene& s) {
        variant = 1 - variant;
        for (std::size_t i = 0; i < s.texts.size(); ++i) {
            s.texts[i]->setString(s.strings[variant][i]);
            s.texts[i]->prepare();
        }
    });
}
BENCHMARK(TextNewStrings)->Name("Text/NewStrings")->Unit(benchmark::kMillisecond);

}  // namespace
