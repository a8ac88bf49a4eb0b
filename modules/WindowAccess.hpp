#pragma once
// Who may act on a window through "Velmoradin/Window". The host board (the orchestrator)
// may act on every window. Any other board may act only on a window it opened or the
// window it is attached to; it may attach or detach only itself, and reaches the
// clipboard only while it has such a window (so a board that shows nothing cannot read
// what the user copied).
//
// Threads: process thread (the compositor is read there; the board host locks itself).
#include <cstdint>
#include <string>

namespace Velmoradin {
class BoardHost;
class Compositor;
}  // namespace Velmoradin

namespace Module {

struct WindowCaller {
    std::uint32_t board = 0;
    bool isHost = false;
};

// Empty when the caller may act on the window, else the refusal.
std::string windowAccessError(const WindowCaller& caller, Velmoradin::Compositor& compositor,
                              Velmoradin::BoardHost& host, std::uint32_t window);
// Empty when the caller may attach or detach `board`, else the refusal.
std::string boardAccessError(const WindowCaller& caller, std::uint32_t board);
// Empty when `window` exists and the caller may put `board` on it, else the refusal
// ("Window not found" for a missing window).
std::string attachAccessError(const WindowCaller& caller, Velmoradin::Compositor& compositor,
                              Velmoradin::BoardHost& host, std::uint32_t window, std::uint32_t board);
// Empty when the caller may use the clipboard, else the refusal.
std::string clipboardAccessError(const WindowCaller& caller, Velmoradin::Compositor& compositor,
                                 Velmoradin::BoardHost& host);
bool mayActOnWindow(const WindowCaller& caller, Velmoradin::Compositor& compositor, Velmoradin::BoardHost& host,
                    std::uint32_t window);

}  // namespace Module
