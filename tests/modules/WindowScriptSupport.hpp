#pragma once
// Script-level window tests: the real program on a mounted directory, with a window
// system (the test's Xvfb and the software Vulkan driver) or without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "renderer/support/VulkanTestEnvironment.hpp"
#include "support/Process.hpp"

using TestSupport::ProcessOptions;
using TestSupport::ProcessResult;
using TestSupport::logRows;

namespace WindowScript {

inline const char* Prelude =
    "import { info } from 'Orvek/Log';\n"
    "import { on } from 'Orvek/Event';\n"
    "import * as W from 'Velmoradin/Window';\n"
    "import * as Board from 'Velmoradin/Board';\n"
    "import { quit } from 'Velmoradin/Simulation';\n"
    "globalThis.show = async (label, p) => {\n"
    "  try { info(label + ' ' + JSON.stringify(await p)); } catch (e) { info(label + ' rejects ' + e.message); }\n"
    "};\n";

inline std::string script(const std::string& body) { return std::string(Prelude) + body; }

// The software driver keeps allocations for the life of the process and is unloaded
// before the leak checker could name them, so leak checking is off in the windowed
// program; the compositor's own code is leak-checked in-process by the renderer tests.
inline const char* WindowedAsan = "detect_leaks=0:abort_on_error=1";

inline ProcessResult runProgram(const std::map<std::string, std::string>& files, const std::vector<std::string>& flags,
                         ProcessOptions options) {
    TestSupport::TempDir dir;
    for (const auto& [name, content] : files) dir.write(name, content);
    std::vector<std::string> argv{TestSupport::programPath()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {"-m", dir.path()});
    return runProcess(argv, options);
}

// Runs the program with a window system: the test's Xvfb and the software driver.
inline ProcessResult runWindowed(const std::map<std::string, std::string>& files, ProcessOptions options = {},
                          bool errorBox = false) {
    std::string error;
    if (!VulkanTest::ensureDisplay(error)) {
        ADD_FAILURE() << "no display: " << error;
        return {};
    }
    VulkanTest::configureLoader(true, false);
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    if (!errorBox) options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    return runProgram(files, {}, options);
}

inline std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& row : rows) out += row + "\n";
    return out;
}

inline void expectRows(const ProcessResult& r, const std::vector<std::string>& expected) {
    const auto rows = logRows(r.out);
    for (const auto& row : expected) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end())
            << "missing row: " << row << "\n" << joined(rows) << r.err;
    }
}

}  // namespace WindowScript
