// The folders are layers in one order, the order of the build's libraries: a file includes
// only its own folder and the folders before it, and only the third-party libraries its
// layer may use. A call that has to go up goes through a hook the lower layer offers.
// There is no list of exceptions.
#include <gtest/gtest.h>

#include "app/LayerCheck.hpp"
#include "support/BuildPaths.hpp"
#include "support/Process.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using LayerRules::Layers;
using LayerRules::layerOf;

// Puts the line break before each entry, so the list starts below the message it is streamed
// after, and an empty list adds nothing.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

// Plants one file, making its missing parent folders first. Opening the stream truncates, so a
// second write to the same path replaces the file. The stream is a temporary and closes at the end
// of its statement, so the text is on disk before a check reads it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(LayerCheck, NoFileIncludesAHigherLayer) {
    const fs::path root = TestSupport::sourceDir();
    const std::vector<std::string> found = LayerCheck::refusedIncludes(root);
    EXPECT_TRUE(found.empty()) << found.size() << " includes refused:" << joined(found);
}

TEST(LayerCheck, EveryFolderWithSourcesIsALayerAndTheBuildHasTheSameOrder) {
    const fs::path root = TestSupport::sourceDir();
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // A negative layer number marks a name that is not a layer. Plain files and dot folders
        // are passed over as well, so what goes on is a folder without a place in the order.
        if (!entry.is_directory() || name.front() == '.' || layerOf(name) >= 0) continue;
        if (std::find(LayerRules::Outside.begin(), LayerRules::Outside.end(), name) != LayerRules::Outside.end()) continue;
        bool hasSources = false;
        // The walk goes down through subfolders, so one source deep inside is enough to make the
        // folder count, and once set the flag stays set.
        for (const auto& file : fs::recursive_directory_iterator(entry.path()))
            hasSources = hasSources || (file.is_regular_file() && LayerCheck::isSource(file.path()));
        EXPECT_FALSE(hasSources) << name << "/ holds sources but has no place among the layers";
    }
    std::ifstream file(root / "CMakeLists.txt");
    std::stringstream text;
    text << file.rdbuf();
    std::smatch match;
    // The match keeps iterators into the searched text, so that text needs a name and must outlive
    // the reading of match[1] below.
    const std::string cmake = text.str();
    // The group takes everything after the variable's name up to the first closing parenthesis,
    // line breaks included. The test stops here when the list is not found, since there would be
    // nothing to split.
    ASSERT_TRUE(std::regex_search(cmake, match, std::regex(R"(set\(VELMORADIN_LAYERS([^)]*)\))")));
    std::istringstream words(match[1].str());
    std::vector<std::string> built;
    for (std::string word; words >> word;) built.push_back(word);
    // Vectors compare element by element, so a swapped pair fails just as a missing or extra layer
    // does.
    EXPECT_EQ(built, Layers);
}

TEST(LayerCheck, CheckFindsAPlantedUpwardInclude) {
    const TestSupport::TempDir tree;
    const fs::path root = tree.path();
    write(root / "core/Fine.hpp", "#pragma once\n#include <vector>\n#include \"core/Point.hpp\"\n");
    write(root / "renderables/Draw.cpp", "#include \"renderer/VulkanRenderer.hpp\"\n#include \"core/Point.hpp\"\n");
    // The include of boards points down from modules, and the one of app stands in a comment, so
    // neither may be reported.
    write(root / "modules/Mod.cpp", "#include \"boards/BoardRuntime.hpp\"\n// #include \"app/Main.hpp\"\n");
    // types is not one of the layers, so what its files include is not judged.
    write(root / "types/Outside.hpp", "#include \"app/Main.hpp\"\n");
    // The tree must start with no refusals, so that the three found later can come from the later
    // writes alone.
    EXPECT_TRUE(LayerCheck::refusedIncludes(root).empty()) << joined(LayerCheck::refusedIncludes(root));

    write(root / "scripting/sub/Deep.inl", "// a header\n\n  #  include \"native/ThreadScopes.hpp\"\n");
    write(root / "simulation/EntityRender.cpp", "#include \"simulation/Entity.hpp\"\n#include <renderables/Renderable.hpp>\n");
    write(root / "core/Fine.hpp", "#pragma once\n#include \"core/Point.hpp\"\n#include \"physics/Physics.hpp\"\n");
    std::vector<std::string> found = LayerCheck::refusedIncludes(root);
    // Directory walks promise no order, so the rows are sorted before they are compared by index.
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 3u) << joined(found);
    // A search from the end limited to position 0 tests the start of the row, so the text after
    // this part may change freely.
    EXPECT_EQ(found[0].rfind("core/Fine.hpp:3: core (layer 0) includes physics (layer 1)", 0), 0u) << found[0];
    EXPECT_EQ(found[1].rfind("scripting/sub/Deep.inl:3: scripting (layer 7) includes native (layer 12)", 0), 0u)
        << found[1];
    EXPECT_EQ(found[2].rfind("simulation/EntityRender.cpp:2: simulation (layer 4) includes renderables (layer 9)", 0),
              0u)
        << found[2];
}

// The four ways past a check that took the first word of the path: a relative path, a
// dotted path, third-party headers and a plain upward include, planted at once in a copy
// of the source tree's layers. Exactly the plants are refused.
TEST(LayerCheck, EveryPlantedFormIsRefusedInACopyOfTheTree) {
    const TestSupport::TempDir copy;
    const fs::path root = copy.path();
    for (const std::string& layer : Layers)
        fs::copy(fs::path(TestSupport::sourceDir()) / layer, root / layer, fs::copy_options::recursive);
    write(root / "simulation/PlantRelative.cpp", "#include \"../modules/Modules.hpp\"\n");
    // The path begins with its own layer's name, but once the dots are resolved it is
    // boards/BoardRuntime.hpp, from layer 4 up to layer 13.
    write(root / "simulation/PlantDotted.cpp", "#include \"simulation/../boards/BoardRuntime.hpp\"\n");
    // Two refused includes in one file must give two rows, so a check that stopped at the first
    // would fail.
    write(root / "core/PlantThirdParty.cpp", "#include <quickjs.h>\n#include <vulkan/vulkan.h>\n");
    write(root / "core/PlantCaught.cpp", "#include \"renderer/VulkanRenderer.hpp\"\n");
    std::vector<std::string> found = LayerCheck::refusedIncludes(root);
    std::sort(found.begin(), found.end());
    // Kept in sorted order, because the rows found are sorted and then compared one to one; a new
    // plant has to be entered at its sorted place.
    const std::vector<std::string> expected = {
        "core/PlantCaught.cpp:1: core (layer 0) includes renderer (layer 8)",
        "core/PlantThirdParty.cpp:1: core (layer 0) includes QuickJS (quickjs.h), which only scripting and the layers above it may use",
        "core/PlantThirdParty.cpp:2: core (layer 0) includes Vulkan (vulkan/vulkan.h), which only renderer and the layers above it may use",
        "simulation/PlantDotted.cpp:1: simulation (layer 4) includes boards (layer 13)",
        "simulation/PlantRelative.cpp:1: simulation (layer 4) includes modules (layer 14)",
    };
    // Equal counts also show that the copied sources themselves add no refusal, and they keep the
    // indexing below in range.
    ASSERT_EQ(found.size(), expected.size()) << joined(found);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(found[i].rfind(expected[i], 0), 0u) << found[i];
}

// One include at a time in a tree of its own: how each form resolves and whether its layer
// may use what it reaches. A quoted include finds a header beside the file first, as the
// compiler does, so each case runs without and with that header.
TEST(LayerCheck, IncludesAreResolvedBeforeTheyAreJudged) {
    struct Case {
        const char* file;
        const char* include;
        const char* missing;  // the start of the reason without the header beside, "" when fine
        const char* beside;   // the same with the header beside the file
    };
    // The two reasons differ where a header beside the file changes the target: "quickjs.h" in
    // core/A.cpp is the library when nothing is beside it, but core/quickjs.h, its own layer, when
    // that file exists. For "../../modules/Modules.hpp" in simulation/deep both readings reach
    // modules, so both are refused.
    const Case cases[] = {
        {"simulation/A.cpp", "\"../core/Point.hpp\"", "", ""},
        {"simulation/A.cpp", "\"simulation/../physics/Physics.hpp\"", "", ""},
        {"simulation/deep/A.cpp", "\"../Entity.hpp\"", "", ""},
        {"simulation/deep/A.cpp", "\"../../modules/Modules.hpp\"", "includes modules (layer 14)",
         "includes modules (layer 14)"},
        {"simulation/A.cpp", "<simulation/../boards/BoardRuntime.hpp>", "includes boards (layer 13)",
         "includes boards (layer 13)"},
        {"simulation/A.cpp", "\"simulation/./../../app/Main.hpp\"", "includes app (layer 15)",
         "includes app (layer 15)"},
        {"core/A.cpp", "\"../../outside.hpp\"", "leaves the source tree", "leaves the source tree"},
        {"core/A.cpp", "<../quickjs/quickjs.h>", "leaves the source tree", "leaves the source tree"},
        {"core/A.cpp", "\"quickjs.h\"", "includes QuickJS (quickjs.h), which only scripting", ""},
        {"core/A.cpp", "\"tests/support/Process.hpp\"", "includes tests/, which is outside the layers", ""},
        {"core/A.cpp", "\"shaders/vertex_spv.h\"", "includes the renderer's shaders/vertex_spv.h", ""},
        {"renderer/A.cpp", "\"shaders/vertex_spv.h\"", "", ""},
        {"scripting/A.cpp", "<quickjs.h>", "", ""},
        {"native/A.cpp", "<quickjs.h>", "", ""},
        {"network/A.cpp", "<quickjs.h>", "includes QuickJS", "includes QuickJS"},
        {"renderer/A.cpp", "<vulkan/vulkan_core.h>", "", ""},
        {"scripting/A.cpp", "<vulkan/vulkan_core.h>", "includes Vulkan", "includes Vulkan"},
        {"physics/A.cpp", "<box2d/box2d.h>", "", ""},
        {"simulation/A.cpp", "<box2d/box2d.h>", "includes Box2D (box2d/box2d.h), which only physics may use",
         "includes Box2D"},
        {"modules/A.cpp", "<box2d/../box2d/math_functions.h>", "includes Box2D", "includes Box2D"},
        {"network/A.cpp", "<enet/enet.h>", "", ""},
        {"boards/A.cpp", "<enet/enet.h>", "includes ENet", "includes ENet"},
        {"audio/A.cpp", "<SDL3/SDL.h>", "", ""},
        {"simulation/A.cpp", "<SDL3/SDL.h>", "includes SDL3 (SDL3/SDL.h)", "includes SDL3 (SDL3/SDL.h)"},
        {"core/A.cpp", "<sys/stat.h>", "", ""},
        {"core/A.cpp", "<vector>", "", ""},
        {"core/A.cpp", "<unknownlib/unknown.h>", "includes unknownlib/unknown.h, which the check does not know",
         "includes unknownlib/unknown.h"},
        {"core/A.cpp", "INCLUDE_NAME", "includes a computed name", "includes a computed name"},
        {"renderer/A.cpp", "FT_GLYPH_H", "", ""},
        {"ui/A.cpp", "FT_GLYPH_H", "includes FreeType (FT_GLYPH_H), which only renderer may use",
         "includes FreeType (FT_GLYPH_H)"},
    };
    for (const Case& c : cases) {
        for (const bool withBeside : {false, true}) {
            // A fresh tree for each run keeps a header planted in one from being found in the
            // next.
            const TestSupport::TempDir tree;
            const fs::path root = tree.path();
            write(root / c.file, std::string("#include ") + c.include + "\n");
            const std::string include = c.include;
            // Drops the quotes or brackets, joins the rest to the file's folder and resolves the
            // dots: "../Entity.hpp" in simulation/deep/A.cpp gives simulation/Entity.hpp. A macro
            // name loses its outer letters here, but its result is not used, as the next condition
            // asks for a quote.
            const fs::path beside =
                (fs::path(c.file).parent_path() / include.substr(1, include.size() - 2)).lexically_normal();
            // A bracketed include does not look beside its file, so nothing is planted for it and
            // both runs see the same tree. A path still starting with two dots, as
            // "../../outside.hpp" from core gives, would be written outside the temporary folder.
            if (withBeside && include.front() == '"' && beside.begin()->string() != "..")
                write(root / beside, "#pragma once\n");
            const std::vector<std::string> found = LayerCheck::refusedIncludes(root);
            const std::string refusal = withBeside ? c.beside : c.missing;
            const std::string where = std::string(c.file) + " #include " + include +
                                      (withBeside ? " (a header beside it)" : "") + ":" + joined(found);
            if (refusal.empty()) {
                EXPECT_TRUE(found.empty()) << where;
                continue;
            }
            // One include may give one refusal and no more; with none, reading the first row below
            // would be out of range.
            ASSERT_EQ(found.size(), 1u) << where;
            EXPECT_EQ(found[0].rfind(std::string(c.file) + ":1: ", 0), 0u) << where;
            // The closing parenthesis ties the reason to the text right after the layer number, as
            // in "core (layer 0) includes QuickJS", while the rest of the reason stays open.
            EXPECT_NE(found[0].find(") " + refusal), std::string::npos) << where;
        }
    }
}

}  // namespace
