#pragma once
// The host script's window input: `inputEvents` installs the compositor's key, text,
// close and resize callbacks (each queues a task that raises the script event on the
// host's script thread), the window input-target provider, and the board host's
// board-detached callback that ends a detached board's pointer interactions.
//
// Threads: `inputEvents` runs in the host bootstrap on the host's script thread while
// the process thread waits for it; every callback it installs runs on the process thread.
#include <cstdint>
#include <vector>

#include "ui/InputRecords.hpp"

namespace Orvek {
class Scripting;
}

namespace Velmoradin {

class BoardHost;
class Compositor;

// Replaces whatever callbacks a previous call installed, so a reload leaves one set.
void inputEvents(Orvek::Scripting& scripting, BoardHost& host, Compositor& compositor);

// Removes what `inputEvents` installed: the board host and the host scripting go before
// the compositor, whose clean-up may still cancel input.
void clearInputEvents(BoardHost& host, Compositor& compositor);

// The window-level pointer targets of a window: one per running attached board with a
// live handler set for it, in attachment order, then one per handler set of the window's
// own interface. Empty for a window that does not exist. When the window has a camera,
// every handler's events carry `world` and `startWorld`: the pointer seen through the
// camera, less the board's attachment offset for a board's handlers.
std::vector<Orvek::InputTarget> windowInputTargets(BoardHost& host, Compositor& compositor, std::uint32_t window);

}  // namespace Velmoradin
