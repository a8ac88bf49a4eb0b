// Thread scopes, interface providers with the process-thread rule, and the renderable
// handle registry.
#include <gtest/gtest.h>

#include <thread>

#include "core/Logger.hpp"
#include "native/RenderableRegistry.hpp"
#include "native/ThreadScopes.hpp"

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
        orvek_renderable_clear_scope(&boardA);
        orvek_renderable_clear_scope(&boardB);
        orvek_renderable_clear_thread_scope();
        Orvek::clearUiProviderThreadScope();
        Orvek::clearScopedUiProvider(&boardA);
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

    int boardA = 0;
    int boardB = 0;
    std::shared_ptr<Logger> previousLogger;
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
    Orvek::setScopedUiProvider(&boardA, first);
    Orvek::UiProvider second;
    second.registry = fakeRegistry(0x20);
    Orvek::setScopedUiProvider(&boardA, second);
    Orvek::setScopedUiProvider(nullptr, first);  // ignored
    EXPECT_EQ(Orvek::resolveUiProvider().registry, fakeRegistry(0x20)) << "the later registration wins";

    // A provider built on a worker names no owner but the one it is given.
    std::thread::id elsewhere;
    onWorker([&] { elsewhere = std::this_thread::get_id(); });
    second.ownerThread = elsewhere;
    Orvek::setScopedUiProvider(&boardA, second);
    EXPECT_FALSE(Orvek::onProvidersProcessThread()) << "the main thread is not this provider's process thread";
    EXPECT_EQ(loggedTexts(), outside);

    Orvek::clearScopedUiProvider(&boardA);
    Orvek::clearScopedUiProvider(nullptr);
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
    orvek_renderable_set_thread_scope(&boardA);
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
    orvek_renderable_set_thread_scope(&boardA);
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
        orvek_renderable_set_thread_scope(&boardB);
        EXPECT_EQ(orvek_renderable_resolve(second), nullptr) << "another board's handle";
    }
    EXPECT_EQ(Orvek::lookupRenderable(&boardA, second), renderable);
    EXPECT_EQ(Orvek::lookupRenderable(nullptr, second), nullptr);
    orvek_renderable_clear_scope(nullptr);
    orvek_renderable_clear_scope(&boardB);  // has no table: nothing happens
    orvek_renderable_clear_all();

    // The registry alone keeps it alive; unregistering the last handle lets go of it,
    // and handles go on from the counter rather than start again.
    orvek_renderable_set_thread_scope(&boardA);
    const std::uint32_t heldOnly = orvek_renderable_register(&renderable);
    orvek_renderable_unregister(second);
    renderable.reset();
    EXPECT_FALSE(alive.expired());
    orvek_renderable_unregister(heldOnly);
    EXPECT_TRUE(alive.expired());
    auto other = posing(std::make_shared<int>(2));
    EXPECT_GT(orvek_renderable_register(&other), heldOnly);
    orvek_renderable_clear_all();
    EXPECT_EQ(Orvek::lookupRenderable(&boardA, heldOnly + 1), nullptr);
}

TEST_F(ScopeFixture, AResolvedRenderableOutlivesItsHandleUntilThePluginCallReturns) {
    auto owner = std::make_shared<int>(3);
    const std::weak_ptr<int> alive = owner;
    auto renderable = posing(owner);
    owner.reset();
    orvek_renderable_set_thread_scope(&boardA);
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
            orvek_renderable_set_thread_scope(&boardA);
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
        orvek_renderable_set_thread_scope(&boardA);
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
    orvek_renderable_set_thread_scope(&boardA);
    auto a = posing(std::make_shared<int>(5));
    auto b = posing(std::make_shared<int>(6));
    Orvek::setNextRenderableHandle(1);
    const std::uint32_t low = orvek_renderable_register(&a);
    ASSERT_EQ(low, 1u);
    orvek_renderable_set_thread_scope(&boardB);
    EXPECT_EQ(orvek_renderable_register(&a), 2u);

    Orvek::setNextRenderableHandle(0xFFFFFFFFu);
    EXPECT_EQ(orvek_renderable_register(&b), 0xFFFFFFFFu);
    // 0 is never handed out; 1 (board A) and 2 (board B) are still registered.
    EXPECT_EQ(orvek_renderable_register(&b), 3u);
    orvek_renderable_set_thread_scope(&boardA);
    EXPECT_EQ(orvek_renderable_resolve(low), a.get()) << "the old handle still names the old renderable";
}

// Handles given out for renderables that something else owns (an entity's slot): one per
// renderable, naming nothing once the owner lets go, and a table that costs what is alive.
TEST_F(ScopeFixture, SlotHandlesFollowTheirRenderableWithoutKeepingIt) {
    EXPECT_EQ(Orvek::registerSlotHandle(posing(std::make_shared<int>(1))), 0u) << "no scope, no handle";
    orvek_renderable_set_thread_scope(&boardA);
    auto owner = std::make_shared<int>(7);
    const std::weak_ptr<int> alive = owner;
    auto slot = posing(owner);
    owner.reset();
    const std::uint32_t handle = Orvek::registerSlotHandle(slot);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Orvek::registerSlotHandle(slot), handle) << "the same renderable, the same handle";
    EXPECT_EQ(Orvek::lookupRenderable(&boardA, handle), slot);
    const std::uint32_t owned = orvek_renderable_register(&slot);
    EXPECT_NE(owned, handle) << "a handle that keeps its renderable is another one";
    orvek_renderable_unregister(owned);
    orvek_renderable_set_thread_scope(&boardB);
    const std::uint32_t other = Orvek::registerSlotHandle(slot);
    EXPECT_NE(other, handle) << "each board has its own";
    orvek_renderable_set_thread_scope(&boardA);

    slot.reset();
    EXPECT_TRUE(alive.expired()) << "the handles kept the renderable alive";
    EXPECT_EQ(Orvek::lookupRenderable(&boardA, handle), nullptr);
    EXPECT_EQ(orvek_renderable_resolve(handle), nullptr);

    // Renderables made, asked for and dropped again and again: the dead handles are swept.
    for (int i = 0; i < 20000; ++i) {
        auto passing = posing(std::make_shared<int>(i));
        ASSERT_NE(Orvek::registerSlotHandle(passing), 0u);
    }
    EXPECT_LE(Orvek::renderableHandleEntries(&boardA), 64u);
    // Live ones stay, with their handles.
    std::vector<std::shared_ptr<Orvek::Renderable>> kept;
    std::vector<std::uint32_t> handles;
    for (int i = 0; i < 300; ++i) {
        kept.push_back(posing(std::make_shared<int>(i)));
        handles.push_back(Orvek::registerSlotHandle(kept.back()));
    }
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(Orvek::registerSlotHandle(kept[i]), handles[i]);
        EXPECT_EQ(Orvek::lookupRenderable(&boardA, handles[i]), kept[i]);
    }
    orvek_renderable_unregister(handles[0]);
    EXPECT_EQ(Orvek::lookupRenderable(&boardA, handles[0]), nullptr);
    EXPECT_NE(Orvek::registerSlotHandle(kept[0]), handles[0]) << "an unregistered handle is not given back";
}
