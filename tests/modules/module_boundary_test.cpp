// The script modules only read arguments, queue engine calls and convert results: no file
// under modules/ includes the physics adapter or SDL, or calls either itself, and none
// reaches into the entity pool for an entity it could write (the pool's accessors, or a
// Game::Entity reference or pointer that is not const): entities change only through the
// simulation's commands.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"
#include "support/Process.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A writable entity: `Game::Entity` taken by reference or pointer without `const` before it.
bool writableEntity(const std::string& code) {
    static const std::regex entity(R"(\bGame::Entity\s*[&*])");
    static const std::regex constBefore(R"(\bconst\s+$)");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), entity); it != std::sregex_iterator(); ++it) {
        const std::string before = code.substr(0, static_cast<std::size_t>(it->position()));
        if (!std::regex_search(before, constBefore)) return true;
    }
    return false;
}

// "line N: text" for every line of `source` that reaches past the engine.
std::vector<std::string> boundaryViolations(const std::string& source) {
    static const std::regex forbidden(
        R"(#\s*include\s*[<"](physics/|SDL)|\b(b2[A-Z]\w*|b2_\w+|B2_\w+|SDL_\w+)\s*\()"
        R"(|\b(poolEntry|writableEntry|activeEntity|entityEntry|activeBody|getEntity|activeEntities|boundMirror)\s*\()"
        R"(|\bentityPool\b)");
    std::vector<std::string> found;
    std::istringstream lines(source);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string code = line.substr(0, line.find("//"));
        if (std::regex_search(code, forbidden) || writableEntity(code)) found.push_back("line " + std::to_string(number) + ": " + line);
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
        // The entity pool: writes go through the simulation's commands.
        {"    Game::Entity& entity = writableEntry(simulation, id);", true},
        {"    simulation.getEntity(id)->disableBodyOnHit = true;", true},
        {"    if (auto* e = simulation.poolEntry(id)) e->nextUpdateTime = 0.0;", true},
        {"    for (Game::Entity* e : simulation.activeEntities()) e->visible = false;", true},
        {"    simulation.entityPool[id].owned = false;", true},
        {"    auto& e = const_cast<Game::Entity&>(entityState(simulation, id));", true},
        {"    void touch(Game::Entity *entity);", true},
        {"    const Game::Entity& entity = entityState(simulation, id);", false},
        {"    const Game::Entity* entity = activeEntityState(simulation, id);", false},
        {"    [](const Game::Entity &entity) { return entity.id; }", false},
        {"    Velmoradin::setTravelVector(simulation, id, vector);", false},
        {"    module.function(\"getEntityConstraints\", f); board->getEntityPresentation(id);", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!boundaryViolations(c.line).empty(), c.reaches) << c.line;
    }
}

// "file line N: text" for every line of the sources under `folder` that reaches past the
// engine; `scanned` counts the sources read.
std::vector<std::string> folderViolations(const std::filesystem::path& folder, int& scanned) {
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
    return violations;
}

TEST(ModuleBoundary, PlantedEntityFieldWriteIsFound) {
    const TestSupport::TempDir planted;
    planted.write("modules/EntityModulePlant.cpp",
                  "// \"Velmoradin/Entity\": a planted write.\n"
                  "void stop(Velmoradin::Simulation& simulation, std::uint32_t id) {\n"
                  "    Game::Entity* entity = simulation.getEntity(id);\n"
                  "    entity->travelSpeed = 0.0f;\n"
                  "}\n");
    int scanned = 0;
    const std::vector<std::string> found = folderViolations(std::filesystem::path(planted.path()) / "modules", scanned);
    EXPECT_EQ(scanned, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "EntityModulePlant.cpp line 3:     Game::Entity* entity = simulation.getEntity(id);");
}

TEST(ModuleBoundary, NoScriptModuleReachesPastTheEngine) {
    const std::filesystem::path folder = std::filesystem::path(TestSupport::sourceDir()) / "modules";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int scanned = 0;
    const std::vector<std::string> violations = folderViolations(folder, scanned);
    EXPECT_GT(scanned, 50) << "the modules folder should hold the script modules";
    std::string list;
    for (const std::string& v : violations) list += "\n  " + v;
    EXPECT_TRUE(violations.empty()) << "script modules call the physics adapter or SDL, or reach the entity pool, directly:"
                                    << list;
}

}  // namespace
