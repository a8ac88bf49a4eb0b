// The plug-in host driven directly: where it looks for libraries, the lifecycle guard
// and shutdown order, and the capability tables around shutdown.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <future>
#include <thread>

#include "native/NativeModuleHost.hpp"
#include "support/Process.hpp"
#include "support/ScriptHarness.hpp"

namespace {

// Initialised before main runs and shared by the tests; the libraries in it are named
// libov-<name>.so.
const std::string PluginDir = TestSupport::testPluginDir();

// A harness whose context has the given plug-ins loaded (not imported: the host's calls
// are what is tested).
struct HostFixture : ::testing::Test {
    // The main script does nothing, so the loads come from here alone. A name whose load returns
    // null goes into `failed` instead of ending the run, which lets a test check the whole list at
    // once.
    void startWith(const std::vector<std::string>& searchPaths, const std::vector<std::string>& names) {
        harness.modules["main.js"] = "export default function () {}";
        ASSERT_TRUE(harness.start());
        // Loading needs the JS context, so it goes through the script side. The lambda captures by
        // reference and the tests read `failed` as soon as startWith returns, so it must have run
        // by then.
        harness.onScript([&](Orvek::Scripting& scripting) {
            host().setSearchPaths(searchPaths);
            for (const auto& name : names) {
                if (!host().load(scripting.getJSContext(), ("Module/" + name).c_str())) failed.push_back(name);
            }
        });
    }
    Orvek::NativeModuleHost& host() { return Orvek::nativeModules(harness.scripting); }
    // Taking the log empties it, so each call returns the rows since the previous one. A bare
    // texts() discards what came before.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& row : harness.takeLog()) out.push_back(row.text);
        return out;
    }
    // A control function of the loaded probe library.
    template <typename Fn>
    Fn control(const char* symbol) {
        // RTLD_NOLOAD succeeds only for a library that is already loaded, so the symbols found
        // belong to the very instance the host is calling, with the same static state.
        void* library = dlopen((PluginDir + "/libov-probe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(library, nullptr);
        libraries.push_back(library);
        // Nothing checks the cast: Fn has to match the exported function's real signature.
        return reinterpret_cast<Fn>(dlsym(library, symbol));
    }
    ~HostFixture() override {
        // The harness stops before the handles are closed, so the references held here keep the
        // library's code mapped while the host shuts down.
        harness.stop();
        for (void* library : libraries) dlclose(library);
    }

    TestSupport::ScriptHarness harness;
    std::vector<std::string> failed;
    // One entry for each control() call, each holding its own reference: two calls for the probe
    // store the same handle twice and need two dlclose calls.
    std::vector<void*> libraries;
};

}  // namespace

TEST_F(HostFixture, SearchPathsAreTriedInOrder) {
    TestSupport::TempDir first, second;
    for (const auto* dir : {&first, &second}) {
        // Both directories get a libov-x.so, so the path in the log is what tells which copy was
        // taken.
        std::filesystem::copy_file(PluginDir + "/libov-probe.so", dir->path() + "/libov-x.so");
    }
    // `second` is listed ahead of `first`, against their order of creation, and the places before
    // it hold no libov-x.so, so the search must go on past them.
    startWith({"", first.path() + "/missing", second.path(), first.path()}, {"x"});
    EXPECT_TRUE(failed.empty());
    const auto logged = texts();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Loaded Orvek native module: " + second.path() + "/libov-x.so"),
              logged.end())
        << ::testing::PrintToString(logged);
}

TEST_F(HostFixture, DestroyWaitsForACallInFlightAndGoesLastLoadedFirst) {
    startWith({PluginDir}, {"probe", "second"});
    ASSERT_TRUE(failed.empty());
    EXPECT_TRUE(host().needsPeriodicUpdates());
    EXPECT_TRUE(host().needsContinuousRendering());
    const auto hold = control<void (*)(int)>("probe_hold_render");
    const auto entered = control<int (*)()>("probe_render_entered");
    // Drops the rows logged while loading; the size check at the end counts only what follows.
    texts();

    // Held before the render thread starts, so engineRender is sure to stay inside the probe. The
    // destroy thread starts only once the probe reports that it was entered.
    hold(1);
    std::thread render([&] { host().engineRender(); });
    while (!entered()) std::this_thread::yield();
    std::thread destroy([&] { host().destroy(); });
    // Give a destroy that does not wait the chance to overtake the render call.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The release must come before the joins, since the render thread cannot return while the
    // probe is held and destroy waits for it.
    hold(0);
    render.join();
    destroy.join();

    const std::vector<std::string> expected{"probe shutdownScript",  "second shutdownScript", "probe engineRender",
                                            "probe shutdownEngine",  "second shutdownEngine", "second destroy",
                                            "probe destroy"};
    // Both scripts shut down while the probe is held; whether the second plug-in still
    // renders after the probe depends on which thread gets there first.
    auto logged = texts();
    // The row that may or may not appear is removed first, which leaves seven fixed rows to count
    // and keeps the iterators from `at` valid.
    logged.erase(std::remove(logged.begin(), logged.end(), "second engineRender"), logged.end());
    const auto at = [&](const std::string& text) { return std::find(logged.begin(), logged.end(), text); };
    for (const auto& text : expected) EXPECT_NE(at(text), logged.end()) << text;
    EXPECT_LT(at("probe engineRender"), at("probe shutdownEngine"));
    EXPECT_LT(at("second shutdownEngine"), at("second destroy"));
    EXPECT_LT(at("second destroy"), at("probe destroy"));
    // With each expected row found above, an equal size also rules out repeated and extra calls.
    EXPECT_EQ(logged.size(), expected.size()) << ::testing::PrintToString(logged);

    EXPECT_FALSE(host().needsPeriodicUpdates());
    EXPECT_FALSE(host().needsContinuousRendering());
    host().destroy();
    host().engineRender();
    EXPECT_TRUE(texts().empty()) << "nothing is called after destroy";
}

TEST_F(HostFixture, EachShutdownStepRunsOnceAndStopsTheCallsBehindIt) {
    startWith({PluginDir}, {"probe"});
    const auto updates = control<int (*)()>("probe_update_calls");
    texts();
    host().scriptUpdate({1.0, 0.033333});
    harness.settle();
    // The baseline: one update has reached the probe, so a later 1 means the second update did
    // not.
    ASSERT_EQ(updates(), 1);

    // An update queued before the script side shuts down runs, but calls nobody.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the script thread, so the next update stays queued until after shutdownScript. That
    // call must return without waiting for the script thread, because the release comes after it.
    harness.scripting.enqueueScriptThreadTask([released](Orvek::Scripting&) { released.wait(); }, "test.block", true);
    host().scriptUpdate({1.0, 0.033333});
    host().shutdownScript();
    host().shutdownScript();
    release.set_value();
    harness.settle();
    EXPECT_EQ(updates(), 1);

    host().shutdownEngine();
    host().shutdownEngine();
    host().engineRender();
    host().engineSolve();
    // Each step was called twice but may log once, and the render and solve after it may log
    // nothing.
    EXPECT_EQ(texts(), (std::vector<std::string>{"probe shutdownScript", "probe shutdownEngine"}));
    EXPECT_TRUE(host().needsContinuousRendering()) << "still loaded until destroyed";

    harness.onScript([&](Orvek::Scripting& scripting) {
        EXPECT_EQ(host().load(scripting.getJSContext(), "Module/probe"), nullptr);
        // A refused load returns null and leaves its exception pending in the context; it is taken
        // here.
        EXPECT_EQ(harness.scripting.getContext().takeException().toString(),
                  "ReferenceError: Native plugin host is shutting down");
    });
}

namespace {

// Counts frees of the right pointer by 1 and of any other by 100, so exactly 1 means one correct
// free.
int freed = 0;
// Any valid address with a byte to read will do; nothing is allocated or released.
const std::uint8_t* buffer = reinterpret_cast<const std::uint8_t*>(&freed);
int readAll(void*, const char*, const std::uint8_t** data, std::size_t* size) {
    *data = buffer;
    *size = 1;
    return 1;
}
void freeBuffer(void*, const std::uint8_t* data) { freed += data == buffer ? 1 : 100; }

}  // namespace

TEST(PluginCapabilities, TablesByNameAndVersionAndWhatShutdownStillAllows) {
    Orvek::Scripting scripting;
    // Built without the harness, so no script thread is running and schedule has to refuse.
    Orvek::NativeModuleHost host(scripting);
    const OrvekPluginHostApi* api = host.hostApi();
    const auto get = [&](const char* name, std::uint32_t version) {
        return api->getCapability(api->context, name, version);
    };
    const OrvekAssetsCapability provider{1, nullptr, nullptr, readAll, freeBuffer};
    const int rawTable = 0;
    EXPECT_EQ(get("orvek.assets", 1), nullptr) << "not installed yet";
    host.setCapability("orvek.assets", 1, &provider);
    host.setCapability("orvek.render", 1, &rawTable);  // not the version the host wraps
    host.setCapability("custom", 7, &rawTable);

    const auto* assets = static_cast<const OrvekAssetsCapability*>(get("orvek.assets", 1));
    ASSERT_NE(assets, nullptr);
    EXPECT_NE(static_cast<const void*>(assets), static_cast<const void*>(&provider)) << "the host's own table";
    EXPECT_EQ(get("orvek.render", 1), &rawTable);
    EXPECT_EQ(get("orvek.render", 2), nullptr);
    EXPECT_EQ(get("custom", 7), &rawTable);
    EXPECT_EQ(get("custom", 8), nullptr);
    EXPECT_NE(get("orvek.script", 1), nullptr);
    EXPECT_EQ(get(nullptr, 0), nullptr);
    // Version 0 still has to yield a table here, since the next line dereferences it.
    const auto* script = static_cast<const OrvekScriptCapability*>(get("orvek.script", 0));
    EXPECT_EQ(script->schedule(script->context, [](void*) {}, nullptr), 0) << "no script thread runs";

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(assets->readAll(assets->context, "/rom/x", &data, &size), 1);
    EXPECT_EQ(assets->resolveToTempfile(assets->context, "/rom/x", nullptr, 0), 0) << "the provider has none";

    host.shutdownScript();
    EXPECT_EQ(get("orvek.script", 1), nullptr);
    // The table fetched before shutdown stays callable: reading now answers 0 and leaves `data`
    // alone, so the free below still passes the first buffer.
    EXPECT_EQ(assets->readAll(assets->context, "/rom/x", &data, &size), 0);
    assets->freeBuffer(assets->context, data);
    EXPECT_EQ(freed, 1) << "a buffer handed out before shutdown can still be freed";
    // The refusal comes without a context to throw into.
    EXPECT_EQ(host.load(nullptr, "Module/probe"), nullptr);
}
