// The script modules only read arguments, queue engine calls and convert results: no file
// under modules/ includes the physics adapter or SDL, or calls either itself.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// "line N: text" for every line of `source` that reaches past the engine.
std::vector<std::string> boundaryViolations(const std::string& source) {
    static const std::regex forbidden(
        R"(#\s*include\s*[<"](physics/|SDL)|\b(b2[A-Z]\w*|b2_\w+|B2_\w+|SDL_\w+)\s*\()");
    std::vector<std::string> found;
    std::istringstream lines(source);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string code = line.substr(0, line.find("//"));
        if (std::regex_search(code, forbidden)) found.push_back("line " + std::to_string(number) + ": " + line);
    }
    return found;
}

TEST(ModuleBoundary, CheckFindsWhatReachesPast) {
    const struct {
        const char* line;
        bool reaches;
    } cases[] = {
        {"#include \"physics/Physics.hpp\"", true},
        {"#include <SDL3/SDL.h>", true},
        {"  # include \"SDL3/SDL_video.h\"", true},
        {"    b2Body_ApplyForce(entity->body, force, at, true);", true},
        {"    const auto filter = b2DefaultFilter();", true},
        {"    if (B2_IS_NULL(shape)) return;", true},
        {"    char* text = SDL_GetClipboardText();", true},
        {"#include \"simulation/Simulation.hpp\"", false},
        {"    simulation.applyForce(id, force, at);", false},
        {"    // sides past the largest window are refused before SDL_ sees them: SDL_Foo()", false},
        {"    const float limit = sub2Max(x);", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!boundaryViolations(c.line).empty(), c.reaches) << c.line;
    }
}

TEST(ModuleBoundary, NoScriptModuleReachesPastTheEngine) {
    const std::filesystem::path folder = std::filesystem::path(TestSupport::sourceDir()) / "modules";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int scanned = 0;
    std::vector<std::string> violations;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".hpp" && extension != ".inl") continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        ++scanned;
        for (const std::string& found : boundaryViolations(text.str())) {
            violations.push_back(entry.path().filename().string() + " " + found);
        }
    }
    EXPECT_GT(scanned, 50) << "the modules folder should hold the script modules";
    std::string list;
    for (const std::string& v : violations) list += "\n  " + v;
    EXPECT_TRUE(violations.empty()) << "script modules call the physics adapter or SDL directly:" << list;
}

}  // namespace
