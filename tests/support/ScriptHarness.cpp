/*
 * Runs scripts on a real script thread while the test thread stands in for the engine loop. start
 * installs the module loader and the report function and then runs the bootstrap module; after
 * that, waiting is done by pumping the queues until a condition holds. Work for the script context
 * is sent over with onScript, and results come back through captured locals, the report list or
 * the swapped-in logger.
 */
#include "support/ScriptHarness.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace TestSupport {

ScriptHarness::ScriptHarness() {
    previousLogger = Logger::instance;
    Logger::instance = std::make_shared<Logger>();
}

ScriptHarness::~ScriptHarness() {
    // The script thread ends before the earlier logger returns, so rows written during shutdown
    // stay in the harness's own logger.
    stop();
    Logger::instance = previousLogger;
}

bool ScriptHarness::start(const std::string& bootstrapModule) {
    return scripting.startScriptThread([this, bootstrapModule](Orvek::Scripting& self) {
        qjs::Context& ctx = self.getContext();
        ctx.moduleLoader = [this](JSContext* jsCtx, const char* name) -> JSModuleDef* {
            const auto found = modules.find(name);
            if (found == modules.end()) {
                JS_ThrowReferenceError(jsCtx, "could not load module '%s'", name);
                return nullptr;
            }
            // The module is only compiled here; the engine links and runs it once its imports are
            // resolved.
            JSValue compiled = JS_Eval(jsCtx, found->second.c_str(), found->second.size(), name,
                                       JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
            if (JS_IsException(compiled)) return nullptr;
            auto* def = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(compiled));
            // The context keeps the module itself, so the pointer stays valid after this reference
            // is released.
            JS_FreeValue(jsCtx, compiled);
            return def;
        };
        ctx.global().set("report", ctx.newFunction("report", [this](std::string text) {
            // Scripts append on the script thread while the test thread reads, hence the lock here
            // and in reports.
            std::lock_guard lock(reportMutex);
            reported.push_back(std::move(text));
        }));
        self.eventsModule();
        // The hook runs before the bootstrap module so that whatever it registers can already be
        // imported.
        if (beforeModule) beforeModule(self);
        return self.executeModule(bootstrapModule, args);
    });
}

void ScriptHarness::stop() {
    // A second stop does nothing, so a test may stop the harness itself before the destructor
    // does.
    if (!scripting.isScriptThreadRunning()) return;
    scripting.requestScriptStop();
    while (!scripting.finishScriptStop()) pump();
    scripting.clearState();
}

void ScriptHarness::pump(double advanceMs) {
    // The clock is a running total. pumpUntil passes no advance, so script time stands still
    // however long it waits.
    clockMs += advanceMs;
    scripting.updateScriptTimeMs(clockMs);
    scripting.processProcessThreadTasks(0, nullptr);
    scripting.processMainThreadTasks(0, nullptr);
    scripting.processMainThreadPostSyncTasks(0, nullptr);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool ScriptHarness::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it gets at least one chance even with a zero
    // limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump();
    }
    return true;
}

void ScriptHarness::onScript(const std::function<void(Orvek::Scripting&)>& fn) {
    // The flag is shared with the task and is set only after fn returns, which makes the results
    // fn wrote visible to the waiting thread.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    scripting.enqueueScriptThreadTask(
        [fn, finished](Orvek::Scripting& self) {
            fn(self);
            *finished = true;
        },
        "test.onScript", true);
    // The task refers to the caller's locals, so returning before it ran would leave it
    // writing into a finished frame: wait as long as a loaded machine may need, and end the
    // run rather than return early.
    if (!pumpUntil([&] { return finished->load(); }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "ScriptHarness: a script-thread task did not finish in 120 s\n");
        std::abort();
    }
}

void ScriptHarness::settle() {
    onScript([](Orvek::Scripting&) {});
    onScript([](Orvek::Scripting&) {});
}

std::string ScriptHarness::eval(const std::string& source) {
    std::string out;
    onScript([&](Orvek::Scripting& self) {
        try {
            // Converting to text inside the try means that an error thrown by the conversion is
            // reported as well.
            out = self.getContext().eval(source, "<test>").toString();
        } catch (const qjs::exception&) {
            out = "threw: " + self.getContext().takeException().toString();
        }
        // Promise reactions queued by the source run before eval returns, though the result text
        // has already been taken.
        self.processPendingJobsOnly();
    });
    return out;
}

std::vector<std::string> ScriptHarness::reports() {
    std::lock_guard lock(reportMutex);
    return reported;
}

bool ScriptHarness::waitForReports(std::size_t count, std::chrono::milliseconds limit) {
    return pumpUntil([&] { return reports().size() >= count; }, limit);
}

// Draining empties the buffer, so a later call returns only newer rows.
std::vector<Logger::LogRow> ScriptHarness::takeLog() { return Logger::instance->drainBuffer(); }

std::string ScriptHarness::joinTexts(const std::vector<Logger::LogRow>& rows) {
    std::string out;
    for (const auto& row : rows) out += row.text + "\n";
    return out;
}

}  // namespace TestSupport
