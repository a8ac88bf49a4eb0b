#pragma once
// Script-level window tests: the real program on a mounted directory, with a window
// system (the test's Xvfb and the software Vulkan driver) or without one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

// `shoot(label)` captures window 1 and logs "<label> " followed by the PNG's bytes.
inline const char* ShootHelper = R"(
    import * as S from 'Velmoradin/Screenshot';
    import * as I from 'Velmoradin/Image';
    // A capture is of a presented frame: the first one settles what was already queued.
    const shoot = async (label) => {
        await S.capture(1, { id: label + '-settle' });
        await S.capture(1, { id: label });
        const png = await I.encode(1, { src: '/ram/screenshot/' + label });
        info(label + ' ' + Array.from(png).join(','));
    };
)";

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

// Sets the options up for a window system: the test's Xvfb and the software driver; false
// (with a failure added) when there is no display. The program enables its present-wait
// layer by itself, as on a player's machine: the loader's layer variables are not passed on
// (a test may name layers of its own in `options.env`).
inline bool prepareWindowed(ProcessOptions& options, bool errorBox = false) {
    std::string error;
    if (!VulkanTest::ensureDisplay(error)) {
        ADD_FAILURE() << "no display: " << error;
        return false;
    }
    VulkanTest::configureLoader(false, false);
    options.unsetEnv.insert(options.unsetEnv.end(), {"VK_ADD_LAYER_PATH", "VK_INSTANCE_LAYERS"});
    // A loaded machine runs several software-rendered programs at once: the limit only ends
    // a run that hangs.
    options.timeout = std::max(options.timeout, std::chrono::milliseconds(90'000));
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    if (!errorBox) options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    return true;
}

// Runs the program with a window system: the test's Xvfb and the software driver.
inline ProcessResult runWindowed(const std::map<std::string, std::string>& files, ProcessOptions options = {},
                          bool errorBox = false) {
    if (!prepareWindowed(options, errorBox)) return {};
    return runProgram(files, {}, options);
}

// Options that run the program under the validation layer with synchronization validation
// (where the flavour validates: `VulkanTest::ValidationLayer`); whatever the layer reports
// lands in the output, which `expectValidationSilent` checks.
inline ProcessOptions validationOptions() {
    ProcessOptions options;
    if (VulkanTest::ValidationLayer) {
        options.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation:VK_LAYER_VELMORADIN_present_wait";
        options.env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
    } else {
        options.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_VELMORADIN_present_wait";
    }
    options.timeout = std::chrono::milliseconds(90'000);
    return options;
}

inline void expectValidationSilent(const ProcessResult& r) {
    for (const char* marker : {"Validation Error", "Validation Warning", "VUID-", "SYNC-HAZARD"}) {
        EXPECT_EQ(r.out.find(marker), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(marker), std::string::npos) << r.err;
    }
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

inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Openbox on the test's display, for the close button's request (its Alt+F4) and for
// activating windows; stopped with the test.
class WindowManager {
public:
    WindowManager() {
        pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("openbox", "openbox", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~WindowManager() { stop(); }
    // Ends the window manager now; the windows it managed stay, unmanaged.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    pid_t pid = -1;
};

// Activates the window titled `title` once the window manager has taken it on (it may
// still be starting), then runs the xdotool `commands`.
inline bool xdotoolOnWindow(const std::string& title, const std::string& commands) {
    const std::string line = "for i in $(seq 1 400); do xdotool search --name '^" + title +
                             "$' windowactivate --sync >/dev/null 2>&1 && break; sleep 0.05; done; xdotool " + commands;
    return std::system(line.c_str()) == 0;
}

}  // namespace WindowScript
