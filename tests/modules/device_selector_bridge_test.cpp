// A script's device selector through the bridge on a real script thread: the outcomes the
// completion hears, the time-out on the script clock (advanced by the test, not waited
// for), the request object, and the cancellation when a context is cleared.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "modules/DeviceSelectorBridge.hpp"
#include "modules/WindowDeviceSelector.hpp"
#include "renderer/VulkanDeviceSelection.hpp"
#include "support/ScriptHarness.hpp"

namespace {

using Orvek::Scripting;
using TestSupport::ScriptHarness;

std::vector<Orvek::VulkanDeviceCandidate> fakeCandidates(bool firstSuitable) {
    std::vector<Orvek::VulkanDeviceCandidate> list(2);
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        list[i].id = "vk-device-7-" + std::to_string(i);
        list[i].index = i;
        list[i].properties.deviceType = i == 0 ? VK_PHYSICAL_DEVICE_TYPE_CPU : VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    }
    list[0].suitable = firstSuitable;
    list[1].rejections.push_back({"api-version", "Vulkan 1.3 is required"});
    return list;
}

struct Heard {
    std::optional<std::string> id;
    std::string error;
    std::thread::id thread;
};

// A harness whose scripts call askDevice(selector): the request is built from two fake
// candidates and the completion's calls are recorded; the promise's outcome is reported.
class SelectorBridge {
public:
    explicit SelectorBridge(bool firstSuitable = true) : candidates(fakeCandidates(firstSuitable)) {
        harness.modules["main.js"] = "export default function () {}";
        harness.beforeModule = [this](Scripting& s) {
            s.getContext().global().set("askDevice", s.getContext().newFunction("askDevice", [this, &s](qjs::Value selector) {
                const qjs::Value request = Orvek::vulkanDeviceSelectionRequestToJs(
                    s, "velmoradin", "T", std::nullopt, 64, 48, true, false, std::nullopt, candidates);
                s.getContext().global().set("lastRequest", request);
                return Orvek::invokeVulkanDeviceSelector(
                    s, selector, request, [this](std::optional<std::string> id, const std::string& error) {
                        std::lock_guard lock(mutex);
                        heard.push_back({id, error, std::this_thread::get_id()});
                        return error.empty() ? Scripting::AsyncResult::success(*id) : Scripting::AsyncResult::failure(error);
                    });
            }));
        };
        started = harness.start();
    }

    // Starts askDevice on `selectorSource` (an expression); its outcome is reported later.
    void ask(const std::string& selectorSource) {
        harness.eval("askDevice(" + selectorSource +
                     ").then(v => report('ok ' + v), e => report('err ' + (e instanceof Error ? e.message : e)))");
    }
    std::vector<Heard> heardSoFar() {
        std::lock_guard lock(mutex);
        return heard;
    }

    std::vector<Orvek::VulkanDeviceCandidate> candidates;
    std::mutex mutex;
    std::vector<Heard> heard;
    ScriptHarness harness;
    bool started = false;
};

TEST(DeviceSelectorBridge, EveryKindOfAnswerReachesTheCompletionOnce) {
    const struct {
        const char* selector;
        const char* outcome;
    } cases[] = {
        {"(r) => r.preferredDeviceId", "ok vk-device-7-0"},
        {"async (r) => r.devices[1].id", "ok vk-device-7-1"},
        {"() => ({ then(resolve) { resolve('vk-device-7-1'); } })", "ok vk-device-7-1"},
        // A string that names no candidate is the caller's to judge.
        {"() => 'nothing'", "ok nothing"},
        {"() => 3", "err deviceSelector must return a device candidate id string"},
        {"() => ({ id: 'vk-device-7-0' })", "err deviceSelector must return a device candidate id string"},
        {"() => {}", "err deviceSelector must return a device candidate id string"},
        {"() => { throw new Error('x'); }", "err deviceSelector rejected: Error: x"},
        {"() => Promise.reject(undefined)", "err deviceSelector rejected: undefined"},
        {"() => Promise.reject({ toString() { throw 1; } })", "err deviceSelector rejected: unknown error"},
        {"() => Promise.reject()", "err deviceSelector rejected: undefined"},
        {"3", "err deviceSelector must be a function"},
        {"'vk-device-7-0'", "err deviceSelector must be a function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        SelectorBridge bridge;
        ASSERT_TRUE(bridge.started);
        bridge.ask(c.selector);
        ASSERT_TRUE(bridge.harness.waitForReports(1)) << "the promise never settled";
        EXPECT_EQ(bridge.harness.reports()[0], c.outcome);
        // Later time-outs and settles find the call closed.
        bridge.harness.pump(6000);
        bridge.harness.settle();
        const auto heard = bridge.heardSoFar();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].thread, std::this_thread::get_id()) << "the completion runs on the process thread";
        EXPECT_EQ(bridge.harness.reports().size(), 1u);
    }
}

// The bound is measured on the script clock from the call: an answer at 4 s is taken, one
// at 6 s is too late and ignored.
TEST(DeviceSelectorBridge, AnAnswerAfterFiveSecondsTimesOut) {
    for (const double answerAtMs : {4000.0, 6000.0}) {
        SelectorBridge bridge;
        ASSERT_TRUE(bridge.started);
        bridge.ask("() => new Promise((resolve) => setTimeout(() => resolve('vk-device-7-0'), " +
                   std::to_string(answerAtMs) + "))");
        for (int step = 0; step < 8 && bridge.harness.reports().empty(); ++step) {
            bridge.harness.pump(1000);
            bridge.harness.settle();
        }
        ASSERT_TRUE(bridge.harness.waitForReports(1));
        EXPECT_EQ(bridge.harness.reports()[0],
                  answerAtMs < 5000 ? "ok vk-device-7-0" : "err deviceSelector timed out after 5000ms");
        bridge.harness.pump(3000);
        bridge.harness.settle();
        EXPECT_EQ(bridge.heardSoFar().size(), 1u) << "the late answer must be ignored";
    }
}

TEST(DeviceSelectorBridge, RequestDescribesTheWindowAndEveryCandidate) {
    SelectorBridge bridge(false);
    ASSERT_TRUE(bridge.started);
    bridge.ask("() => new Promise(() => {})");
    EXPECT_EQ(bridge.harness.eval("JSON.stringify(Object.keys(lastRequest))"), R"(["window","preferredDeviceId","devices"])");
    EXPECT_EQ(bridge.harness.eval("JSON.stringify(lastRequest.window)"),
              R"({"runtime":"velmoradin","title":"T","role":null,"logicalWidth":64,"logicalHeight":48,)"
              R"("fullscreen":true,"transparent":false,"display":null})");
    // No suitable candidate: no preference, and still every candidate is listed.
    EXPECT_EQ(bridge.harness.eval("JSON.stringify(lastRequest.preferredDeviceId)"), R"("")");
    EXPECT_EQ(bridge.harness.eval("lastRequest.devices.map(d => d.id + ' ' + d.suitable).join()"),
              "vk-device-7-0 false,vk-device-7-1 false");
}

// Clearing a context ends its open calls on the clearing thread; another context's call
// stays open and still settles.
TEST(DeviceSelectorBridge, ClearingAContextCancelsOnlyItsCalls) {
    SelectorBridge stopping;
    SelectorBridge other;
    ASSERT_TRUE(stopping.started && other.started);
    stopping.ask("() => new Promise(() => {})");
    stopping.ask("() => new Promise(() => {})");
    other.ask("() => new Promise((resolve) => { globalThis.answer = resolve; })");
    stopping.harness.stop();
    const auto heard = stopping.heardSoFar();
    ASSERT_EQ(heard.size(), 2u);
    for (const Heard& h : heard) {
        EXPECT_FALSE(h.id.has_value());
        EXPECT_EQ(h.error, "deviceSelector cancelled during shutdown");
        EXPECT_EQ(h.thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(other.heardSoFar().empty());
    other.harness.eval("answer('vk-device-7-1')");
    ASSERT_TRUE(other.harness.waitForReports(1));
    EXPECT_EQ(other.harness.reports()[0], "ok vk-device-7-1");
}

// The window module's judgement of an answer, on a table of candidates.
TEST(DeviceSelectorBridge, AnswerChoosesOnlyAKnownSuitableCandidate) {
    const auto candidates = fakeCandidates(true);
    const struct {
        std::optional<std::string> id;
        const Orvek::VulkanDeviceCandidate* candidate;
        const char* error;
    } cases[] = {
        {"vk-device-7-0", &candidates[0], nullptr},
        {"vk-device-7-1", nullptr, "deviceSelector selected an unsuitable device candidate"},
        {std::nullopt, nullptr, "deviceSelector returned an unknown device candidate id"},
        {"", nullptr, "deviceSelector returned an unknown device candidate id"},
        {"vk-device-6-0", nullptr, "deviceSelector returned an unknown device candidate id"},
        {"VK-DEVICE-7-0", nullptr, "deviceSelector returned an unknown device candidate id"},
    };
    for (const auto& c : cases) {
        const Module::SelectedDevice selected = Module::selectedDevice(candidates, c.id);
        EXPECT_EQ(selected.candidate, c.candidate) << c.id.value_or("(none)");
        EXPECT_STREQ(selected.error ? selected.error : "", c.error ? c.error : "") << c.id.value_or("(none)");
    }
}

}  // namespace
