// Thread scopes, interface providers with the process-thread rule, and the renderable
// handle registry.
#include <gtest/gtest.h>

#include <thread>

#include "core/Logger.hpp"
#include "native/RenderableRegistry.hpp"
#include "native/ThreadScopes.hpp"
#include "support/StartedScope.hpp"

namespace {

// Registry entries are opaque here: a renderable is any shared object posing as one, so
// the tests see exactly when the registry lets go of it.
std::shared_ptr<Orvek::Renderable> posing(const std::shared_ptr<int>& owner) {
    return std::shared_ptr<Orvek::Renderable>(owner, reinterpret_cast<Orvek::Renderable*>(owner.get()));
}

Orvek::UiRegistry* fakeRegistry(std::uintptr_t n) { return reinterpret_cast<Orvek::UiRegistry*>(n); }

struct ScopeFixture : ::testing::Test {
    ScopeFixture() {
        previousLogger = Logger::instance;
        Logger::instance = std::make_shared<Logger>();
    }
    ~ScopeFixture() override {
        orvek_renderable_clear_thread_scope();
        Orvek::clearUiProviderThreadScope();
        Orvek::clearScopedUiProvider(boardA.id());
        Orvek::clearGlobalUiProvider();
        Logger::instance = previousLogger;
    }
    // Runs `fn` on a thread of its own and waits for it.
    template <typename Fn>
    static void onWorker(Fn fn) {
        std::thread(fn).join();
    }
    static std::string loggedTexts() {
        std::string texts;
        for (const auto& row : Logger::instance->drainBuffer()) texts += row.text + "\n";
        return texts;
    }

    std::shared_ptr<Logger> previousLogger;
    TestSupport::StartedScope boardA;
    TestSupport::StartedScope boardB;
};

}  // namespace

TEST_F(ScopeFixture, ProvidersResolveByTheThreadsScopeAndFallBackToTheGlobalOne) {
    const std::string outside = std::string(Orvek::OutsideProcessThread) + "\n";
    // No scope: the global provider, whose process thread is the main thread.
    EXPECT_EQ(Orvek::resolveUiProvider().registry, nullptr);
    EXPECT_TRUE(Orvek::onProvidersProcessThread());
    bool worker = true;
    onWorker([&] { worker = Orvek::onProvidersProcessThread(); });
    EXPECT_FALSE(worker);
    EXPECT_EQ(loggedTexts(), outside);

    // A scope without a provider still sees the global one.
    Orvek::setUiProviderThreadScope(&boardA);
    EXPECT_EQ(Orvek::resolveUiProvider().registry, nullptr);

    Orvek::UiProvider first;
    first.registry = fakeRegistry(0x10);
    Orvek::setScopedUiProvider(boardA.id(), first);
    Orvek::UiProvider second;
    second.registry = fakeRegistry(0x20);
    Orvek::setScopedUiProvider(boardA.id(), second);
    Orvek::setScopedUiProvider({}, first);  // ignored
    EXPECT_EQ(Orvek::resolveUiProvider().registry, fakeRegistry(0x20)) << "the later registration wins";

    // A provider built on a worker names no owner but the one it is given.
    std::thread::id elsewhere;
    onWorker([&] { elsewhere = std::this_thread::get_id(); });
    second.ownerThread = elsewhere;
    Orvek::setScopedUiProvider(boardA.id(), second);
    EXPECT_FALSE(Orvek::onProvidersProcessThread()) << "the main thread is not this provider's process thread";
    EXPECT_EQ(loggedTexts(), outside);

    Orvek::clearScopedUiProvider(boardA.id());
    Orvek::clearScopedUiProvider({});
    EXPECT_EQ(Orvek::resolveUiProvider().registry, nullptr) << "cleared: back to the global provider";
    EXPECT_TRUE(Orvek::onProvidersProcessThread());

    // Clearing the global provider on a worker makes that worker its owner.
    onWorker([&] {
        Orvek::clearGlobalUiProvider();
        worker = Orvek::onProvidersProcessThread();
    });
    EXPECT_TRUE(worker);
    EXPECT_FALSE(Orvek::onProvidersProcessThread());
}

TEST_F(ScopeFixture, ScopeGuardSetsBothScopesAndRestoresThem) {
    Orvek::setRenderableThreadScope(&boardA);
    Orvek::setUiProviderThreadScope(&boardB);
    {
        Orvek::ThreadScopeGuard guard(&boardB);
        EXPECT_EQ(orvek_renderable_get_thread_scope(), &boardB);
        EXPECT_EQ(Orvek::getUiProviderThreadScope(), &boardB);
    }
    EXPECT_EQ(orvek_renderable_get_thread_scope(), &boardA);
    EXPECT_EQ(Orvek::getUiProviderThreadScope(), &boardB);
    void* seen = &boardA;
    onWorker([&] { seen = orvek_renderable_get_thread_scope(); });
    EXPECT_EQ(seen, nullptr) << "scopes are per thread";
}

TEST_F(ScopeFixture, HandlesArePerScopeUniqueAndHoldTheirRenderables) {
    auto owner = std::make_shared<int>(1);
    const std::weak_ptr<int> alive = owner;
    auto renderable = posing(owner);
    owner.reset();

    EXPECT_EQ(orvek_renderable_register(&renderable), 0u) << "no scope, no handle";
    EXPECT_EQ(orvek_renderable_resolve(1), nullptr);
    Orvek::setRenderableThreadScope(&boardA);
    EXPECT_EQ(orvek_renderable_register(nullptr), 0u);
    const std::uint32_t first = orvek_renderable_register(&renderable);
    const std::uint32_t second = orvek_renderable_register(&renderable);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    orvek_renderable_unregister(first);
    orvek_renderable_unregister(first);  // no longer there: nothing happens
    {
        Orvek::RenderablePinFrame call;
        EXPECT_EQ(orvek_renderable_resolve(first), nullptr);
        EXPECT_EQ(orvek_renderable_resolve(second), renderable.get());
        Orvek::setRenderableThreadScope(&boardB);
        EXPECT_EQ(orvek_renderable_resolve(second), nullptr) << "another board's handle";
    }
    EXPECT_EQ(Orvek::lookupRenderable(boardA.id(), second), renderable);
    EXPECT_EQ(Orvek::lookupRenderable({}, second), nullptr);
    Orvek::clearRenderableScope({});
    Orvek::clearRenderableScope(boardB.id());  // has no table: nothing happens
    orvek_renderable_clear_all();

    // The registry alone keeps it alive; unregistering the last handle lets go of it,
    // and handles go on from the counter rather than start again.
    Orvek::setRenderableThreadScope(&boardA);
    const std::uint32_t heldOnly = orvek_renderable_register(&renderable);
    orvek_renderable_unregister(second);
    renderable.reset();
    EXPECT_FALSE(alive.expired());
    orvek_renderable_unregister(heldOnly);
    EXPECT_TRUE(alive.expired());
    auto other = posing(std::make_shared<int>(2));
    EXPECT_GT(orvek_renderable_register(&other), heldOnly);
    orvek_renderable_clear_all();
    EXPECT_EQ(Orvek::lookupRenderable(boardA.id(), heldOnly + 1), nullptr);
}

TEST_F(ScopeFixture, AResolvedRenderableOutlivesItsHandleUntilThePluginCallReturns) {
    auto owner = std::make_shared<int>(3);
    const std::weak_ptr<int> alive = owner;
    auto renderable = posing(owner);
    owner.reset();
    Orvek::setRenderableThreadScope(&boardA);
    const std::uint32_t handle = orvek_renderable_register(&renderable);
    renderable.reset();
    {
        Orvek::RenderablePinFrame call;
        {
            Orvek::RenderablePinFrame nested;
            EXPECT_NE(orvek_renderable_resolve(handle), nullptr);
        }
        // Another thread of the same board drops the handle meanwhile.
        onWorker([&] {
            Orvek::setRenderableThreadScope(&boardA);
            orvek_renderable_unregister(handle);
        });
        EXPECT_FALSE(alive.expired()) << "freed under the plug-in that resolved it";
    }
    EXPECT_TRUE(alive.expired());

    // Outside any call the pin lasts until the thread releases its pins, or ends.
    auto kept = std::make_shared<int>(4);
    const std::weak_ptr<int> keptAlive = kept;
    auto another = posing(kept);
    kept.reset();
    const std::uint32_t second = orvek_renderable_register(&another);
    another.reset();
    for (int i = 0; i < 3; ++i) orvek_renderable_resolve(second);
    orvek_renderable_unregister(second);
    EXPECT_EQ(keptAlive.use_count(), 1) << "pinned once however often it is resolved";
    Orvek::releaseRenderablePins();
    EXPECT_TRUE(keptAlive.expired());
    std::weak_ptr<int> workerPinned;
    onWorker([&] {
        Orvek::setRenderableThreadScope(&boardA);
        auto owned = std::make_shared<int>(5);
        workerPinned = owned;
        auto last = posing(owned);
        owned.reset();
        const std::uint32_t h = orvek_renderable_register(&last);
        last.reset();
        orvek_renderable_resolve(h);
        orvek_renderable_unregister(h);
        EXPECT_FALSE(workerPinned.expired());
    });
    EXPECT_TRUE(workerPinned.expired()) << "the worker's pin went with it";
}

TEST_F(ScopeFixture, TheHandleCounterSkipsZeroAndLiveHandlesWhenItWraps) {
    Orvek::setRenderableThreadScope(&boardA);
    auto a = posing(std::make_shared<int>(5));
    auto b = posing(std::make_shared<int>(6));
    Orvek::setNextRenderableHandle(1);
    const std::uint32_t low = orvek_renderable_register(&a);
    ASSERT_EQ(low, 1u);
    Orvek::setRenderableThreadScope(&boardB);
    EXPECT_EQ(orvek_renderable_register(&a), 2u);

    Orvek::setNextRenderableHandle(0xFFFFFFFFu);
    EXPECT_EQ(orvek_renderable_register(&b), 0xFFFFFFFFu);
    // 0 is never handed out; 1 (board A) and 2 (board B) are still registered.
    EXPECT_EQ(orvek_renderable_register(&b), 3u);
    Orvek::setRenderableThreadScope(&boardA);
    EXPECT_EQ(orvek_renderable_resolve(low), a.get()) << "the old handle still names the old renderable";
}

// Handles given out for renderables that something else owns (an entity's slot): one per
// renderable, naming nothing once the owner lets go, and a table that costs what is alive.
TEST_F(ScopeFixture, SlotHandlesFollowTheirRenderableWithoutKeepingIt) {
    EXPECT_EQ(Orvek::registerSlotHandle(posing(std::make_shared<int>(1))), 0u) << "no scope, no handle";
    Orvek::setRenderableThreadScope(&boardA);
    auto owner = std::make_shared<int>(7);
    const std::weak_ptr<int> alive = owner;
    auto slot = posing(owner);
    owner.reset();
    const std::uint32_t handle = Orvek::registerSlotHandle(slot);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Orvek::registerSlotHandle(slot), handle) << "the same renderable, the same handle";
    EXPECT_EQ(Orvek::lookupRenderable(boardA.id(), handle), slot);
    const std::uint32_t owned = orvek_renderable_register(&slot);
    EXPECT_NE(owned, handle) << "a handle that keeps its renderable is another one";
    orvek_renderable_unregister(owned);
    Orvek::setRenderableThreadScope(&boardB);
    const std::uint32_t other = Orvek::registerSlotHandle(slot);
    EXPECT_NE(other, handle) << "each board has its own";
    Orvek::setRenderableThreadScope(&boardA);

    slot.reset();
    EXPECT_TRUE(alive.expired()) << "the handles kept the renderable alive";
    EXPECT_EQ(Orvek::lookupRenderable(boardA.id(), handle), nullptr);
    EXPECT_EQ(orvek_renderable_resolve(handle), nullptr);

    // Renderables made, asked for and dropped again and again: the dead handles are swept.
    for (int i = 0; i < 20000; ++i) {
        auto passing = posing(std::make_shared<int>(i));
        ASSERT_NE(Orvek::registerSlotHandle(passing), 0u);
    }
    EXPECT_LE(Orvek::renderableHandleEntries(boardA.id()), 64u);
    // Live ones stay, with their handles.
    std::vector<std::shared_ptr<Orvek::Renderable>> kept;
    std::vector<std::uint32_t> handles;
    for (int i = 0; i < 300; ++i) {
        kept.push_back(posing(std::make_shared<int>(i)));
        handles.push_back(Orvek::registerSlotHandle(kept.back()));
    }
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(Orvek::registerSlotHandle(kept[i]), handles[i]);
        EXPECT_EQ(Orvek::lookupRenderable(boardA.id(), handles[i]), kept[i]);
    }
    orvek_renderable_unregister(handles[0]);
    EXPECT_EQ(Orvek::lookupRenderable(boardA.id(), handles[0]), nullptr);
    EXPECT_NE(Orvek::registerSlotHandle(kept[0]), handles[0]) << "an unregistered handle is not given back";
}

// The tables key a context by its runtime's id, not its address: a thread that acts for the
// context follows it from run to run, a new run finds nothing of the last one, and its
// teardown still reaches its handles but takes no new ones.
TEST_F(ScopeFixture, TablesKeyAContextByItsRuntimeSoANewRunFindsNothingOfTheLast) {
    auto renderable = posing(std::make_shared<int>(8));
    Orvek::setRenderableThreadScope(&boardA);
    Orvek::setUiProviderThreadScope(&boardA);
    const Orvek::ScriptScopeId firstRun = boardA.id();
    const std::uint32_t first = orvek_renderable_register(&renderable);
    ASSERT_NE(first, 0u);

    boardA.clearState();
    boardA.initializeRuntime();
    EXPECT_NE(boardA.id(), firstRun);
    EXPECT_EQ(Orvek::lookupRenderable(firstRun, first), nullptr) << "the last run's handles went with its id";
    EXPECT_EQ(orvek_renderable_resolve(first), nullptr) << "the thread follows the context to its new run";
    const std::uint32_t second = orvek_renderable_register(&renderable);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(Orvek::lookupRenderable(boardA.id(), second), renderable);

    // A provider set while the context runs applies at once, until its teardown.
    Orvek::UiProvider running;
    running.registry = fakeRegistry(0x30);
    Orvek::setScriptUiProvider(boardA, running);
    EXPECT_EQ(Orvek::resolveUiProvider().registry, fakeRegistry(0x30));

    // During the teardown the id is closed: its steps still find the handles, but nothing
    // new is registered that the teardown would leave behind.
    std::uint32_t registeredInTeardown = 1;
    std::shared_ptr<Orvek::Renderable> foundInTeardown;
    const Orvek::ScriptScopeId secondRun = boardA.id();
    boardA.addHandleCleanup([&] {
        registeredInTeardown = orvek_renderable_register(&renderable);
        foundInTeardown = Orvek::lookupRenderable(boardA.runtimeScopeId(), second);
    });
    boardA.clearState();
    EXPECT_EQ(registeredInTeardown, 0u) << "no registration under a closed id";
    EXPECT_EQ(foundInTeardown, renderable) << "the teardown still reaches the run's handles";
    foundInTeardown.reset();
    EXPECT_EQ(Orvek::lookupRenderable(secondRun, second), nullptr);
    EXPECT_EQ(Orvek::resolveUiProvider().registry, nullptr) << "the provider went with the run";
    EXPECT_EQ(renderable.use_count(), 1) << "nothing of the context holds the renderable any more";

    // Set before the start: kept for it, and dropped by a teardown that comes first.
    Orvek::UiProvider early;
    early.registry = fakeRegistry(0x40);
    Orvek::setScriptUiProvider(boardA, early);
    EXPECT_EQ(Orvek::resolveUiProvider().registry, nullptr) << "no run yet";
    boardA.initializeRuntime();
    EXPECT_EQ(Orvek::resolveUiProvider().registry, fakeRegistry(0x40)) << "from the start of the run";
    boardA.clearState();
    Orvek::setScriptUiProvider(boardA, early);
    boardA.clearState();
    boardA.initializeRuntime();
    EXPECT_EQ(Orvek::resolveUiProvider().registry, nullptr) << "a teardown before the start dropped it";
}
