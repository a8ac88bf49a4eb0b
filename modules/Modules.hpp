#pragma once
// Registration functions of the script modules, one per module file in this folder.
// Each runs on the script thread of the context it registers into, during its bootstrap.
#include <cstdint>
#include <string>
#include <vector>

#include "scripting/Binding.hpp"

namespace Orvek {
class Assets;
class Scripting;
}  // namespace Orvek
namespace Velmoradin {
class AudioSystem;
class BoardHost;
class BoardRuntime;
class Compositor;
class Simulation;
}  // namespace Velmoradin

namespace Module {

// "Orvek/Log", "Orvek/Geometry", "Orvek/Random", "Orvek/Profiler".
void Log(Orvek::Scripting& scripting);
void Geometry(Orvek::Scripting& scripting);
void Random(Orvek::Scripting& scripting);
void Profiler(Orvek::Scripting& scripting);
// Text of one logged value, and the joined row of a log call.
std::string jsValueToString(JSContext* ctx, JSValueConst value);
std::string logMessage(const std::vector<std::string>& parts);

// Installs the module loader, the plug-in capabilities and "Velmoradin/Assets".
void Assets(Orvek::Scripting& scripting, Orvek::Assets& assets, Velmoradin::Compositor* compositor,
            const std::string& nativeModuleDirectory);
namespace AssetsCommon {
void registerAssetModule(Orvek::Scripting& scripting, Orvek::Assets& assets, const std::string& moduleName);
}

// "Velmoradin/Data".
void Data(Orvek::Scripting& scripting);

// "Velmoradin/Board" for one context; `boardId` is the board that owns the context.
void Board(Orvek::Scripting& scripting, Velmoradin::BoardHost& host, Velmoradin::Compositor& compositor,
           Orvek::Assets& assets, Velmoradin::AudioSystem& audio, const std::string& nativeModuleDirectory,
           std::uint32_t boardId, bool isHost);
// The bootstrap path of a board: "/rom/" in front unless it already starts there.
std::string normalizeBootstrapModulePath(const std::string& path);
// Registers a board's modules and runs its bootstrap script (on the board's script thread).
bool runBoardBootstrap(Velmoradin::BoardRuntime& board, Velmoradin::BoardHost& host, Velmoradin::Compositor& compositor,
                       Orvek::Assets& assets, Velmoradin::AudioSystem& audio, const std::string& nativeModuleDirectory,
                       const std::string& path, const std::vector<std::string>& args);

// "Velmoradin/Window" for the context of board `boardId`: every board, the orchestrator
// included; the host board may act on every window, the others on their own.
void Window(Orvek::Scripting& scripting, Velmoradin::Compositor& compositor, Velmoradin::BoardHost& host,
            std::uint32_t boardId);

// "Velmoradin/Camera" for the context of board `boardId`: the cameras of the windows the
// board may act on, as "Velmoradin/Window" decides.
void Camera(Orvek::Scripting& scripting, Velmoradin::BoardHost& host, Velmoradin::Compositor& compositor,
            std::uint32_t boardId);

// "Velmoradin/Image" for the context of board `boardId`: gradients, destroy, unload and
// PNG encoding, on the windows the board may act on.
void Image(Orvek::Scripting& scripting, Velmoradin::Compositor& compositor, Velmoradin::BoardHost& host,
           std::uint32_t boardId);

// "Velmoradin/Screenshot": the orchestrator's context only.
void Screenshot(Orvek::Scripting& scripting, Velmoradin::Compositor& compositor);

// "Velmoradin/Audio": every board's scripts over the one process-wide audio system.
void Audio(Orvek::Scripting& scripting, Velmoradin::AudioSystem& audio);

// "Orvek/Renderable": every board, the orchestrator included; changes renderables by the
// handles registered in the calling board's scope.
void Renderable(Orvek::Scripting& scripting, Velmoradin::Compositor& compositor);

// "Velmoradin/Entity": every board but the orchestrator. The compositor and host serve
// the renderable exports (resources, the drawing clock); `board` may be null in harnesses.
void Entity(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, Velmoradin::Compositor& compositor,
            Velmoradin::BoardHost& host, Velmoradin::BoardRuntime* board);

// "Velmoradin/Simulation": the orchestrator's form (run state and headless only).
void OrchestratorSimulation(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, bool headless);
// A board's form.
void Simulation(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, Velmoradin::Compositor& compositor,
                Velmoradin::BoardHost& host, Velmoradin::BoardRuntime& board, bool headless);

// "Velmoradin/Network": the board's network endpoint, on every board and the orchestrator.
void Network(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board);

// "Orvek/UserInterface" for a board's context (the orchestrator's included): the
// interface of the windows as the board's own scope resolves them.
void UserInterface(Orvek::Scripting& scripting);

// "Velmoradin/Navigation", for a board other than the orchestrator: queries are tasks of
// the board's engine thread, under the simulation's world lock.
void Navigation(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation);

}  // namespace Module
