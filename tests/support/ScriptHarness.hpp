#pragma once
// Drives a real Orvek::Scripting on its real script thread from a test. The test's own
// thread plays the main, native and process thread: `pump` drains the queues that an
// engine loop would drain.
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Logger.hpp"
#include "scripting/Scripting.hpp"

namespace TestSupport {

class ScriptHarness {
public:
    ScriptHarness();
    ~ScriptHarness();

    // Module sources by name; "main.js" is the bootstrap module unless another is given.
    std::map<std::string, std::string> modules;
    std::vector<std::string> args;
    // Runs on the script thread before the bootstrap module (register modules here).
    std::function<void(Orvek::Scripting&)> beforeModule;

    bool start(const std::string& bootstrapModule = "main.js");
    void stop();

    // Drains main, post-sync and process-thread queues once and advances the script clock.
    void pump(double advanceMs = 0);
    // Pumps until `done` returns true or the time runs out; returns `done()`.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Waits until the script thread has finished the loop pass it was in (tasks, jobs,
    // timers) and the one after it.
    void settle();
    // Runs `fn` on the script thread and waits for it (pumping meanwhile).
    void onScript(const std::function<void(Orvek::Scripting&)>& fn);
    // Evaluates a global script on the script thread; returns String(result) or the error text.
    std::string eval(const std::string& source);

    // Values reported by scripts through the global report(text).
    std::vector<std::string> reports();
    bool waitForReports(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Log rows written so far (taken out of the logger).
    std::vector<Logger::LogRow> takeLog();
    static std::string joinTexts(const std::vector<Logger::LogRow>& rows);

    Orvek::Scripting scripting;
    double clockMs = 0;

private:
    std::mutex reportMutex;
    std::vector<std::string> reported;
    std::shared_ptr<Logger> previousLogger;
};

}  // namespace TestSupport
