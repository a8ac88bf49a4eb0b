// The build holds each layer to the layers below it and to its own third-party libraries:
// a layer's sources are compiled with an include path of links to its own folder and the
// folders below it, and with the include folders of its own libraries only. Here a file
// that includes one header is preprocessed with the very command the build gave a source of
// each layer (from compile_commands.json); what it may not see is not found. (Relative and
// dotted paths reach past any include path; the layer check refuses those.) And no layer's
// library needs a symbol that only a higher layer's library defines.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/LayerRules.hpp"
#include "support/BuildPaths.hpp"
#include "support/Process.hpp"

namespace {

namespace fs = std::filesystem;

// The "command" of the first entry of compile_commands.json that builds an object of
// `layer`'s library, split into words (the build's paths and flags hold no spaces).
std::vector<std::string> layerCommand(const std::string& layer) {
    const fs::path build = fs::path(TestSupport::programPath()).parent_path();
    std::ifstream file(build / "compile_commands.json");
    std::stringstream text;
    text << file.rdbuf();
    const std::string json = text.str();
    const std::size_t at = json.find("CMakeFiles/velmoradin_" + layer + ".dir/");
    if (at == std::string::npos) return {};
    const std::size_t key = json.find("\"command\": \"", json.rfind('{', at));
    std::string command;
    for (std::size_t i = key + 12; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
        command += json[i];
    }
    std::vector<std::string> words;
    std::istringstream split(command);
    for (std::string word; split >> word;) words.push_back(word);
    return words;
}

// Preprocesses a file holding `#include <line>` with `layer`'s command: true when it builds,
// false when the header is not found; anything else fails the test.
bool layerFinds(const std::string& layer, const std::string& include) {
    std::vector<std::string> command = layerCommand(layer);
    EXPECT_FALSE(command.empty()) << "no source of " << layer << "/ in compile_commands.json";
    if (command.empty()) return false;
    const TestSupport::TempDir dir;
    const std::string source = dir.write("plant.cpp", "#include " + include + "\n");
    std::vector<std::string> argv;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] == "-o" || command[i] == "-c") {
            ++i;
            continue;
        }
        argv.push_back(command[i]);
    }
    argv.insert(argv.end(), {"-E", "-o", "/dev/null", source});
    TestSupport::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(120'000);
    options.workingDirectory = dir.path();
    const TestSupport::ProcessResult r = TestSupport::runProcess(argv, options);
    if (r.status == 0) return true;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << layer << ": " << include << "\n" << r.err;
    return false;
}

TEST(LayerBuild, EachLayerFindsOnlyItsOwnAndLowerLayersAndItsOwnLibraries) {
    struct Case {
        const char* layer;
        const char* include;
        bool found;
    };
    const Case cases[] = {
        {"core", "\"core/Logger.hpp\"", true},
        {"core", "\"physics/Physics.hpp\"", false},
        {"core", "\"modules/Modules.hpp\"", false},
        {"core", "<quickjs.h>", false},
        {"core", "<SDL3/SDL.h>", false},
        {"core", "<stb_image.h>", false},
        {"simulation", "\"physics/Physics.hpp\"", true},
        {"simulation", "\"network/BoardNetwork.hpp\"", false},
        {"simulation", "<SDL3/SDL.h>", false},
        {"audio", "<SDL3/SDL.h>", true},
        {"scripting", "<quickjs.h>", true},
        {"scripting", "\"renderer/VulkanRenderer.hpp\"", false},
        {"renderables", "\"renderer/VulkanRenderer.hpp\"", true},
        {"renderables", "\"ui/UserInterface.hpp\"", false},
        {"renderables", "<SDL3/SDL.h>", false},
        {"compositor", "<stb_image_write.h>", true},
        {"renderer", "<ft2build.h>", true},
        {"ui", "<ft2build.h>", false},
        {"modules", "\"boards/BoardRuntime.hpp\"", true},
        {"modules", "\"app/Orchestrator.hpp\"", false},
        {"app", "\"modules/Modules.hpp\"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layerFinds(c.layer, c.include), c.found) << c.layer << "/ #include " << c.include;
}

struct Symbols {
    std::unordered_set<std::string> defined;
    std::unordered_set<std::string> undefined;
};

// The program `name` on PATH (the process helper does not search it).
std::string onPath(const std::string& name) {
    std::istringstream dirs(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
    return name;
}

// The global symbols of a layer's library, as nm lists them.
Symbols librarySymbols(const std::string& layer) {
    const fs::path build = fs::path(TestSupport::programPath()).parent_path();
    TestSupport::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(120'000);
    const TestSupport::ProcessResult r =
        TestSupport::runProcess({onPath("nm"), "-g", "-P", (build / ("libvelmoradin_" + layer + ".a")).string()}, options);
    EXPECT_EQ(r.status, 0) << layer << ": " << r.err;
    Symbols out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, type;
        if (!(words >> name >> type) || name.back() == ':' || type.size() != 1) continue;
        if (type == "U")
            out.undefined.insert(name);
        else if (type != "w" && type != "v")
            out.defined.insert(name);
    }
    return out;
}

std::string demangled(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    const std::string out = status == 0 && text != nullptr ? text : name;
    std::free(text);
    return out;
}

// Includes aside, a lower layer could still name a higher layer's function by declaring it
// itself. Every symbol a layer's library leaves undefined is defined in that library, a lower
// one or outside the engine: none comes from a library above.
TEST(LayerBuild, NoLayerLinksAgainstAHigherLayer) {
    std::vector<Symbols> layers;
    for (const std::string& layer : LayerRules::Layers) layers.push_back(librarySymbols(layer));
    std::unordered_map<std::string, std::size_t> definedFirstIn;
    for (std::size_t i = layers.size(); i-- > 0;)
        for (const std::string& name : layers[i].defined) definedFirstIn[name] = i;
    std::vector<std::string> upward;
    for (std::size_t i = 0; i < layers.size(); ++i)
        for (const std::string& name : layers[i].undefined) {
            const auto found = definedFirstIn.find(name);
            if (found != definedFirstIn.end() && found->second > i)
                upward.push_back(LayerRules::Layers[i] + " uses " + demangled(name) + " of " +
                                 LayerRules::Layers[found->second]);
        }
    EXPECT_TRUE(upward.empty()) << upward.size() << " uses of a higher layer:\n" << [&] {
        std::string text;
        for (const std::string& line : upward) text += "  " + line + "\n";
        return text;
    }();
}

}  // namespace
