// The first code a started board's script thread runs: its interface provider, its
// script modules in a fixed order, then its bootstrap script.
#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "modules/Modules.hpp"
#include "native/ThreadScopes.hpp"

namespace Module {

std::string normalizeBootstrapModulePath(const std::string& path) {
    if (path.size() > 4 && path.rfind("/rom/", 0) == 0) return path;
    return "/rom/" + path;
}

bool runBoardBootstrap(Velmoradin::BoardRuntime& board, Velmoradin::BoardHost& host, Velmoradin::Compositor& compositor,
                       Orvek::Assets& assets, Velmoradin::AudioSystem& audio, const std::string& nativeModuleDirectory,
                       const std::string& path, const std::vector<std::string>& args) {
    Orvek::Scripting& scripting = board.getScripting();
    board.setBootstrapPath(path);
    Orvek::UiProvider provider;
    // Built on the board's script thread, which must not pass for the process thread.
    provider.ownerThread = host.processThreadId();
    provider.windowProvider = &compositor;
    provider.registry = &board.uiRegistry;
    provider.windowRegistry = &compositor.getUiRegistry();
    // Ends the window-level interactions that one owner holds in a window's interface.
    provider.cancelInput = [&compositor](std::uint32_t windowId, const void* owner, const std::string& reason) {
        Orvek::UiRegistry& registry = compositor.getUiRegistry();
        const auto found = registry.interfaces.find(windowId);
        if (found == registry.interfaces.end() || !found->second) return;
        const std::shared_ptr<Orvek::UserInterface> ui = found->second;  // alive for the call
        if (registry.timeSource) ui->time = registry.timeSource();
        ui->cancelInput(reason, 0, owner);
    };
    Orvek::setScriptUiProvider(scripting, provider);

    scripting.eventsModule();
    Geometry(scripting);
    Log(scripting);
    Random(scripting);
    Assets(scripting, assets, &compositor, nativeModuleDirectory);
    Board(scripting, host, compositor, assets, audio, nativeModuleDirectory, board.getId(), false);
    Window(scripting, compositor, host, board.getId());
    Camera(scripting, host, compositor, board.getId());
    Image(scripting, compositor, host, board.getId());
    Data(scripting);
    Audio(scripting, audio);
    Renderable(scripting, compositor);
    Entity(scripting, board.getSimulation(), compositor, host, &board);
    Simulation(scripting, board.getSimulation(), compositor, host, board, !compositor.isInitialized());
    Navigation(scripting, board.getSimulation());
    Network(scripting, board);
    UserInterface(scripting);

    board.getEngine().resetTime();
    return scripting.executeModule(path, args);
}

}  // namespace Module
