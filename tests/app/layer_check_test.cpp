// The folders are layers in one order, the order of the build's libraries: a file includes
// only its own folder and the folders before it. A call that has to go up goes through a
// hook the lower layer offers. There is no list of exceptions.
#include <gtest/gtest.h>
#include <unistd.h>
#include "support/BuildPaths.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first; the same list as VELMORADIN_LAYERS in the top CMakeLists.txt.
const std::vector<std::string> Layers = {
    "core",     "physics",  "assets",      "audio", "simulation", "navigation", "network", "scripting",
    "renderer", "renderables", "ui",       "compositor", "native", "boards",    "modules", "app",
};

// Top-level folders that are not part of the engine's layers.
const std::vector<std::string> Outside = {"types", "tests", "bench", "layers", "tools", "examples",
                                          "docs",  "cmake", "scripts", "build"};

int layerOf(const std::string& folder) {
    const auto found = std::find(Layers.begin(), Layers.end(), folder);
    return found == Layers.end() ? -1 : static_cast<int>(found - Layers.begin());
}

bool isSource(const fs::path& path) {
    static const std::vector<std::string> extensions = {".cpp", ".hpp", ".inl", ".c", ".h"};
    return std::find(extensions.begin(), extensions.end(), path.extension().string()) != extensions.end();
}

// "folder/file:line: includes <higher>/... (folder is layer a, higher is layer b)" for every
// include under `root`'s layer folders that names a folder of a higher layer.
std::vector<std::string> upwardIncludes(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*["<]([A-Za-z_]+)/)");
    std::vector<std::string> found;
    for (const std::string& folder : Layers) {
        const fs::path dir = root / folder;
        if (!fs::is_directory(dir)) continue;
        const int own = layerOf(folder);
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            std::ifstream file(entry.path());
            std::string line;
            std::smatch match;
            for (int number = 1; std::getline(file, line); ++number) {
                if (!std::regex_search(line, match, include)) continue;
                const int target = layerOf(match[1].str());
                if (target <= own) continue;
                found.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) +
                                ": " + folder + " (layer " + std::to_string(own) + ") includes " + match[1].str() +
                                " (layer " + std::to_string(target) + "): " + line);
            }
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(LayerCheck, NoFileIncludesAHigherLayer) {
    const fs::path root = TestSupport::sourceDir();
    const std::vector<std::string> found = upwardIncludes(root);
    EXPECT_TRUE(found.empty()) << found.size() << " includes point up:" << joined(found);
}

TEST(LayerCheck, EveryFolderWithSourcesIsALayerAndTheBuildHasTheSameOrder) {
    const fs::path root = TestSupport::sourceDir();
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.front() == '.' || layerOf(name) >= 0) continue;
        if (std::find(Outside.begin(), Outside.end(), name) != Outside.end()) continue;
        bool hasSources = false;
        for (const auto& file : fs::recursive_directory_iterator(entry.path()))
            hasSources = hasSources || (file.is_regular_file() && isSource(file.path()));
        EXPECT_FALSE(hasSources) << name << "/ holds sources but has no place among the layers";
    }
    std::ifstream file(root / "CMakeLists.txt");
    std::stringstream text;
    text << file.rdbuf();
    std::smatch match;
    const std::string cmake = text.str();
    ASSERT_TRUE(std::regex_search(cmake, match, std::regex(R"(set\(VELMORADIN_LAYERS([^)]*)\))")));
    std::istringstream words(match[1].str());
    std::vector<std::string> built;
    for (std::string word; words >> word;) built.push_back(word);
    EXPECT_EQ(built, Layers);
}

TEST(LayerCheck, CheckFindsAPlantedUpwardInclude) {
    const fs::path root = fs::temp_directory_path() / ("velmoradin-layers-" + std::to_string(::getpid()));
    fs::remove_all(root);
    write(root / "core/Fine.hpp", "#pragma once\n#include <vector>\n#include \"core/Point.hpp\"\n");
    write(root / "renderables/Draw.cpp", "#include \"renderer/VulkanRenderer.hpp\"\n#include \"core/Point.hpp\"\n");
    write(root / "modules/Mod.cpp", "#include \"boards/BoardRuntime.hpp\"\n// #include \"app/Main.hpp\"\n");
    write(root / "types/Outside.hpp", "#include \"app/Main.hpp\"\n");
    EXPECT_TRUE(upwardIncludes(root).empty()) << joined(upwardIncludes(root));

    write(root / "scripting/sub/Deep.inl", "// a header\n\n  #  include \"native/ThreadScopes.hpp\"\n");
    write(root / "simulation/EntityRender.cpp", "#include \"simulation/Entity.hpp\"\n#include <renderables/Renderable.hpp>\n");
    write(root / "core/Fine.hpp", "#pragma once\n#include \"core/Point.hpp\"\n#include \"physics/Physics.hpp\"\n");
    std::vector<std::string> found = upwardIncludes(root);
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 3u) << joined(found);
    EXPECT_EQ(found[0].rfind("core/Fine.hpp:3: core (layer 0) includes physics (layer 1)", 0), 0u) << found[0];
    EXPECT_EQ(found[1].rfind("scripting/sub/Deep.inl:3: scripting (layer 7) includes native (layer 12)", 0), 0u)
        << found[1];
    EXPECT_EQ(found[2].rfind("simulation/EntityRender.cpp:2: simulation (layer 4) includes renderables (layer 9)", 0),
              0u)
        << found[2];
    fs::remove_all(root);
}

}  // namespace
