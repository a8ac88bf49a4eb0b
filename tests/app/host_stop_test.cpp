// The host's stop begins as every board's does: among the shared steps, the renderable
// handles registered under its context go at once, not only at its teardown.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Orchestrator.hpp"
#include "assets/Assets.hpp"
#include "audio/AudioSystem.hpp"
#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "core/Engine.hpp"
#include "native/RenderableRegistry.hpp"
#include "native/ThreadScopes.hpp"
#include "scripting/Scripting.hpp"

namespace {

// A handle under `scope`, as a plug-in of that context registers one; the registry sees
// only an opaque shared object.
std::uint32_t registerUnder(Orvek::Scripting* scope, const std::shared_ptr<int>& owner) {
    Orvek::ThreadScopeGuard guard(scope);
    const std::shared_ptr<Orvek::Renderable> posing(owner, reinterpret_cast<Orvek::Renderable*>(owner.get()));
    return orvek_renderable_register(&posing);
}

}  // namespace

TEST(HostStop, ItsRenderableHandlesGoWhenItsStopBeginsAsABoardsDo) {
    Orvek::Assets assets;
    Velmoradin::Compositor compositor(assets);
    Velmoradin::AudioSystem audio(assets);
    Velmoradin::BoardHost host;
    Velmoradin::BoardRuntime& hostBoard = *host.createBoard();
    host.setHostBoardId(hostBoard.getId());
    Velmoradin::BoardRuntime& board = *host.createBoard();
    const bool headless = true;
    const std::string pluginDir, bootstrapFile = "index.js";
    Velmoradin::BootstrapContext context{{},      hostBoard.getScripting(), assets,   compositor,         pluginDir,
                                         audio,   host,                hostBoard, hostBoard.getSimulation(), headless,
                                         hostBoard.getEngine(), bootstrapFile};
    Velmoradin::Orchestrator orchestrator(context, Orvek::UiProvider{});
    orchestrator.installHooks();

    // Runtimes without script threads: the registry keys handles by a runtime's id.
    hostBoard.getScripting().initializeRuntime();
    board.getScripting().initializeRuntime();
    const auto owner = std::make_shared<int>(1);
    ASSERT_NE(registerUnder(&hostBoard.getScripting(), owner), 0u);
    ASSERT_NE(registerUnder(&board.getScripting(), owner), 0u);
    ASSERT_EQ(Orvek::renderableHandleEntries(hostBoard.getScripting().runtimeScopeId()), 1u);
    ASSERT_EQ(Orvek::renderableHandleEntries(board.getScripting().runtimeScopeId()), 1u);

    hostBoard.getEngine().shutdownReady();  // the host's stop begins, and every board's with it
    EXPECT_EQ(Orvek::renderableHandleEntries(board.getScripting().runtimeScopeId()), 0u) << "a board's stop lets its handles go";
    EXPECT_EQ(Orvek::renderableHandleEntries(hostBoard.getScripting().runtimeScopeId()), 0u) << "so does the host's";
    EXPECT_EQ(owner.use_count(), 1) << "nothing holds the renderable any more";
}
