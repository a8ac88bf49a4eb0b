/*
 * Decides whether a script caller may act on a window, attach or detach a board, or use the
 * clipboard. The host passes every ownership test; a board passes for windows it opened or is
 * attached to, and only for itself as a board. The text functions return an empty string for
 * permission and otherwise the message to report, so callers test for emptiness. Nothing is
 * stored: each call asks the compositor and the board host afresh.
 */
#include "modules/WindowAccess.hpp"

#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"

namespace Module {

bool mayActOnWindow(const WindowCaller& caller, Velmoradin::Compositor& compositor, Velmoradin::BoardHost& host,
                    std::uint32_t window) {
    if (caller.isHost) return true;
    if (compositor.getWindowOpener(window) == caller.board) return true;
    return host.getBoardWindow(caller.board) == window;
}

std::string windowAccessError(const WindowCaller& caller, Velmoradin::Compositor& compositor,
                              Velmoradin::BoardHost& host, std::uint32_t window) {
    if (mayActOnWindow(caller, compositor, host, window)) return {};
    return "Board " + std::to_string(caller.board) + " may not act on window " + std::to_string(window) +
           ": it neither opened it nor is attached to it";
}

std::string boardAccessError(const WindowCaller& caller, std::uint32_t board) {
    if (caller.isHost || board == caller.board) return {};
    return "Board " + std::to_string(caller.board) + " may not attach or detach board " + std::to_string(board) +
           ": only the host moves other boards";
}

std::string attachAccessError(const WindowCaller& caller, Velmoradin::Compositor& compositor,
                              Velmoradin::BoardHost& host, std::uint32_t window, std::uint32_t board) {
    // Existence comes first and binds the host too; the window's refusal is then reported before
    // the board's.
    if (!compositor.getWindow(window)) return "Window not found";
    std::string error = windowAccessError(caller, compositor, host, window);
    if (error.empty()) error = boardAccessError(caller, board);
    return error;
}

std::string clipboardAccessError(const WindowCaller& caller, Velmoradin::Compositor& compositor,
                                 Velmoradin::BoardHost& host) {
    if (caller.isHost || host.getBoardWindow(caller.board)) return {};
    // Reached only by a board attached to no window; having opened one listed window is enough.
    for (const std::uint32_t window : compositor.listWindows()) {
        if (compositor.getWindowOpener(window) == caller.board) return {};
    }
    return "Board " + std::to_string(caller.board) +
           " may not use the clipboard: it has no window of its own and is attached to none";
}

}  // namespace Module
