// The script module reference under docs/reference/ against what the running program
// registers: the hidden option --list-exports makes every bootstrap log its context's
// modules and exports (tools/list-exports runs the host and one board), and every export
// must have its "### name(" entry in the module's file, and every entry an export.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/Process.hpp"
#include "support/Tsc.hpp"

namespace {

using Exports = std::map<std::string, std::set<std::string>>;

// Module name -> exports, merged over the contexts that logged them.
Exports registeredExports() {
    TestSupport::ProcessOptions options;
    options.env["SDL_AUDIO_DRIVER"] = "dummy";
    const auto r = TestSupport::runProcess({TestSupport::programPath(), "--headless", "--list-exports", "-m",
                                            TestSupport::sourceDir() + "/tools/list-exports"},
                                           options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Exports exports;
    const std::string prefix = "info exports ";
    for (const std::string& row : TestSupport::logRows(r.out)) {
        if (row.rfind(prefix, 0) != 0) continue;
        const std::size_t colon = row.find(':', prefix.size());
        if (colon == std::string::npos) continue;
        std::set<std::string>& names = exports[row.substr(prefix.size(), colon - prefix.size())];
        std::istringstream words(row.substr(colon + 1));
        for (std::string name; words >> name;) names.insert(name);
    }
    return exports;
}

struct Reference {
    bool found = false;
    std::string title;
    std::set<std::string> entries;
};

// "### name(args)" or "### name" lines of docs/reference/<last part of the name>.md.
Reference readReference(const std::string& module) {
    Reference reference;
    const std::string file = TestSupport::sourceDir() + "/docs/reference/" + module.substr(module.rfind('/') + 1) + ".md";
    std::ifstream in(file);
    reference.found = static_cast<bool>(in);
    std::string line;
    if (std::getline(in, line)) reference.title = line;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) != 0) continue;
        const std::string heading = line.substr(4);
        reference.entries.insert(heading.substr(0, heading.find('(')));
    }
    return reference;
}

}  // namespace

TEST(ScriptReference, EveryExportHasAnEntry) {
    const Exports exports = registeredExports();
    // A listing that lost its rows must not pass for a complete reference.
    ASSERT_GE(exports.size(), 17u);
    ASSERT_TRUE(exports.count("Velmoradin/Entity"));
    EXPECT_GE(exports.at("Velmoradin/Entity").size(), 85u);
    for (const auto& [module, names] : exports) {
        SCOPED_TRACE(module);
        const Reference reference = readReference(module);
        if (!reference.found) {
            ADD_FAILURE() << module << " has no reference file docs/reference/" << module.substr(module.rfind('/') + 1)
                          << ".md";
            continue;
        }
        EXPECT_EQ(reference.title, "# \"" + module + "\"");
        for (const std::string& name : names) {
            EXPECT_TRUE(reference.entries.count(name)) << module << " export " << name << " has no \"### " << name
                                                       << "(...)\" entry";
        }
        for (const std::string& entry : reference.entries) {
            EXPECT_TRUE(names.count(entry)) << "the entry \"### " << entry << "\" names no export of " << module;
        }
    }
}

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Every module the program registers has its row in the reference's index and its name in
// the README's list of modules.
TEST(ScriptReference, EveryModuleIsListed) {
    const Exports exports = registeredExports();
    ASSERT_GE(exports.size(), 17u);
    const std::string index = readFile(TestSupport::sourceDir() + "/docs/reference/README.md");
    const std::string readme = readFile(TestSupport::sourceDir() + "/README.md");
    const std::size_t from = readme.find("Script modules available now");
    ASSERT_NE(from, std::string::npos) << "the README's list of modules is gone";
    const std::string list = readme.substr(from, readme.find("Timers", from) - from);
    for (const auto& [module, names] : exports) {
        const std::string quoted = "\"" + module + "\"";
        EXPECT_NE(index.find("| " + quoted + " |"), std::string::npos) << module << " has no row in docs/reference/README.md";
        EXPECT_NE(list.find(quoted), std::string::npos) << module << " is missing from the README's list of modules";
    }
}

// Every export the program registers is declared under types/: a script reading each one
// from its module type-checks.
TEST(ScriptReference, EveryExportIsDeclared) {
    VELMORADIN_TSC_OR_SKIP(tsc);
    const Exports exports = registeredExports();
    ASSERT_GE(exports.size(), 17u);
    std::string script;
    int index = 0;
    for (const auto& [module, names] : exports) {
        const std::string alias = "m" + std::to_string(index++);
        script += "import * as " + alias + " from '" + module + "';\nvoid [";
        for (const std::string& name : names) script += alias + "." + name + ", ";
        script += "];\n";
    }
    TestSupport::TempDir dir;
    dir.write("exports.js", script);
    dir.write("tsconfig.json", "{\"extends\": \"" + TestSupport::sourceDir() + "/types/tsconfig.json\", \"include\": [\"" +
                                   TestSupport::sourceDir() + "/types/*.d.ts\", \"exports.js\"]}");
    TestSupport::ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    const auto r = TestSupport::runProcess({tsc, "-p", dir.path() + "/tsconfig.json"}, options);
    EXPECT_EQ(r.status, 0) << "exports without a declaration in types/:\n" << r.out << r.err;
}
