// The SDL event pump: the only reader of SDL's event queue. Each event becomes a
// compositor callback (keys, text, close requests), a pixel-size update or a pointer
// sample for the window's user interface; then minimised windows have their presentation
// suspended (and restored ones resumed), and the interfaces' input timers advance.
// The pump closes, resizes and creates nothing itself.
#include <SDL3/SDL.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "compositor/Compositor.hpp"
#include "compositor/InputSamples.hpp"
#include "compositor/KeyCodes.hpp"
#include "core/Logger.hpp"
#include "core/SdlSubsystems.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Velmoradin {
namespace {

// Left and right keys are joined, so testing for a non-zero result accepts either side.
constexpr SDL_Keymod AltMask = SDL_KMOD_LALT | SDL_KMOD_RALT;
constexpr SDL_Keymod ControlMask = SDL_KMOD_LCTRL | SDL_KMOD_RCTRL;
constexpr SDL_Keymod ShiftMask = SDL_KMOD_LSHIFT | SDL_KMOD_RSHIFT;
constexpr SDL_Keymod GuiMask = SDL_KMOD_LGUI | SDL_KMOD_RGUI;

// Milliseconds with their fraction: 1,500,000 ns gives 1.5. The steady clock never runs backwards,
// so a change of the system time cannot upset the input timers.
double steadyMilliseconds() {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count()) /
           1'000'000.0;
}

// The sample's modifier mask: 1 Shift, 2 Control, 4 Alt, 8 GUI.
std::uint32_t sampleModifiers() {
    // SDL's mouse and finger events carry no modifiers, so the keyboard state is read when the
    // sample is built. Shift with Alt gives 1 + 4 = 5.
    const SDL_Keymod mod = SDL_GetModState();
    std::uint32_t mask = 0;
    if (mod & ShiftMask) mask |= 1;
    if (mod & ControlMask) mask |= 2;
    if (mod & AltMask) mask |= 4;
    if (mod & GuiMask) mask |= 8;
    return mask;
}

// Base for samples that concern no single pointer, marked by "*" in place of an id; used for
// leaving a window and for cancelling the mouse.
Orvek::InputSample everyPointerSample(std::uint32_t window, Orvek::InputSampleKind kind) {
    Orvek::InputSample sample;
    sample.windowId = window;
    sample.kind = kind;
    sample.pointerId = "*";
    return sample;
}

// Narrows such a sample to the mouse, so that a cancel for a lost or removed mouse is not marked
// as coming from touch.
Orvek::InputSample mouseCancelSample(std::uint32_t window, const char* reason, bool hasPosition) {
    Orvek::InputSample sample = everyPointerSample(window, Orvek::InputSampleKind::Cancel);
    sample.deviceId = "*";
    sample.source = "mouse";
    sample.reason = reason;
    sample.hasPosition = hasPosition;
    return sample;
}

// Tells whether a mouse press is still held in this interface, which decides on mouse capture.
// Touch contacts do not count, and empty entries are skipped.
bool hasMouseContact(const Orvek::UserInterface& ui) {
    for (const auto& [key, contact] : ui.input.contacts) {
        if (contact && contact->sample.source == "mouse") return true;
    }
    return false;
}

}  // namespace

// One round of input: pump, deliver the queue, follow the minimised state, then run the timers.
// The timers come last, so they see the contacts as this round's events left them.
void Compositor::processInputEvents() {
    // Pending windows given up by other threads are destroyed here, because SDL windows have to be
    // handled on the thread that pumps events.
    destroyRetiredPendingWindows();
    if (!initialized) return;
    {
        // The pump also updates SDL's audio, which a board's thread may be starting.
        std::lock_guard<std::mutex> lock(Velmoradin::sdlSubsystemMutex());
        SDL_PumpEvents();
    }
    SDL_Event event;
    // Takes events off the queue without pumping again, as `SDL_PollEvent` would, so the lock
    // above need not be held while callbacks run.
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST) == 1) {
        // One failing callback or handler costs its own event only: the rest of the
        // queue is still delivered.
        try {
            routeEvent(event);
        } catch (const std::exception& e) {
            Logger::error(std::string("Input event handling failed: ") + e.what());
        } catch (...) {
            Logger::error("Input event handling failed");
        }
    }
    // Minimised or not is read from each window's flags once the queue is empty: the
    // events for it can arrive late or out of order, the flags are where the window is now.
    for (const std::uint32_t id : listWindows()) {
        // Looked up afresh for each id, and skipped when the window no longer has a record.
        const WindowInfo* info = getWindowInfo(id);
        if (info && info->window) followMinimised(id, (SDL_GetWindowFlags(info->window) & SDL_WINDOW_MINIMIZED) != 0);
    }
    const double now = steadyMilliseconds();
    // A timer may run a handler that closes a window and so erases from the map. Walking shared
    // copies keeps the loop valid and each interface alive until its turn is over.
    std::vector<std::shared_ptr<Orvek::UserInterface>> snapshot;
    snapshot.reserve(uiRegistry.interfaces.size());
    for (const auto& [id, ui] : uiRegistry.interfaces) {
        if (ui) snapshot.push_back(ui);
    }
    for (const auto& ui : snapshot) {
        // Caught per interface, so one failing handler does not stop the timers of the others.
        try {
            ui->advanceInput(now);
        } catch (const std::exception& e) {
            Logger::error(std::string("Input timers failed: ") + e.what());
        }
    }
}

// Sends one event to its callback or interface. Window events for an id that is not in
// `windowIdsBySdlId`, such as those queued for a window already gone, are dropped.
void Compositor::routeEvent(const SDL_Event& event) {
    const auto windowOf = [this](SDL_WindowID sdlId) -> std::optional<std::uint32_t> {
        const auto it = windowIdsBySdlId.find(sdlId);
        if (it == windowIdsBySdlId.end()) return std::nullopt;
        return it->second;
    };
    // Finds an interface without creating one, unlike `routePointer`: a window that never had
    // pointer input has nothing to cancel. The interface's time is refreshed first, so handlers
    // see the current one.
    const auto existingInterface = [this](std::uint32_t window) -> std::shared_ptr<Orvek::UserInterface> {
        const auto it = uiRegistry.interfaces.find(window);
        if (it == uiRegistry.interfaces.end() || !it->second) return nullptr;
        if (uiRegistry.timeSource) it->second->time = uiRegistry.timeSource();
        return it->second;
    };

    switch (event.type) {
        case SDL_EVENT_QUIT:
            // A quit is only a request: each window is asked to close, and with no callback set
            // nothing happens.
            if (!windowCloseRequestedCallback) return;
            for (const std::uint32_t id : listWindows()) windowCloseRequestedCallback(id);
            return;
        case SDL_EVENT_WINDOW_RESIZED:
        case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: {
            const auto window = windowOf(event.window.windowID);
            if (!window) return;
            // For a resize these are logical points, not pixels, so they serve only when the
            // window cannot be asked; otherwise its pixel size replaces them. Both event types
            // therefore lead to the same size.
            int width = event.window.data1;
            int height = event.window.data2;
            if (const WindowInfo* info = getWindowInfo(*window); info && info->window) {
                SDL_GetWindowSizeInPixels(info->window, &width, &height);
            }
            // A zero size is not passed on, so the last real size stays in force.
            if (width > 0 && height > 0) applyWindowPixelSize(*this, *window, width, height);
            return;
        }
        case SDL_EVENT_WINDOW_EXPOSED: {
            // The window system may have dropped the window's pixels: the next frame is
            // presented even when it draws nothing new.
            const auto window = windowOf(event.window.windowID);
            if (!window) return;
            if (Orvek::Window* shown = getWindow(*window); shown && shown->renderer) shown->renderer->forget_presented_frame();
            return;
        }
        case SDL_EVENT_WINDOW_FOCUS_LOST: {
            const auto window = windowOf(event.window.windowID);
            if (!window) return;
            const auto ui = existingInterface(*window);
            if (!ui) return;
            // Without focus the releases of held buttons may never arrive, so contacts are ended
            // now and the mouse capture is given back with them.
            ui->cancelInput("focus-lost", -1, nullptr);
            SDL_CaptureMouse(false);
            return;
        }
        case SDL_EVENT_WINDOW_MOUSE_LEAVE: {
            const auto window = windowOf(event.window.windowID);
            if (!window) return;
            const auto ui = existingInterface(*window);
            if (!ui) return;
            Orvek::InputSample leave = everyPointerSample(*window, Orvek::InputSampleKind::Leave);
            // The event brings no coordinates, so the sample says that it has no position.
            leave.hasPosition = false;
            ui->dispatchInput(leave);
            return;
        }
        case SDL_EVENT_WINDOW_CLOSE_REQUESTED: {
            const auto window = windowOf(event.window.windowID);
            if (window && windowCloseRequestedCallback) windowCloseRequestedCallback(*window);
            return;
        }
        case SDL_EVENT_KEY_DOWN:
        case SDL_EVENT_KEY_UP: {
            const auto key = keyCodeFromScancode(event.key.scancode);
            // Keys without a code of ours are dropped before any callback.
            if (!key) return;
            // A key that belongs to none of our windows is still delivered, with window 0.
            const std::uint32_t window = windowOf(event.key.windowID).value_or(0);
            // Taken from the event itself, so they match the moment of the key press even if the
            // queue is read later.
            const bool alt = (event.key.mod & AltMask) != 0;
            const bool control = (event.key.mod & ControlMask) != 0;
            const bool shift = (event.key.mod & ShiftMask) != 0;
            if (event.type == SDL_EVENT_KEY_DOWN) {
                if (keyDownCallback) keyDownCallback(window, *key, event.key.repeat, alt, control, shift);
            } else if (keyUpCallback) {
                keyUpCallback(window, *key, alt, control, shift);
            }
            return;
        }
        case SDL_EVENT_TEXT_INPUT: {
            const std::uint32_t window = windowOf(event.text.windowID).value_or(0);
            // Empty text is not delivered, so the callback can count on at least one byte.
            if (!event.text.text || event.text.text[0] == '\0' || !textInputCallback) return;
            textInputCallback(window, std::string(event.text.text));
            return;
        }
        case SDL_EVENT_MOUSE_MOTION:
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
        case SDL_EVENT_MOUSE_WHEEL:
        case SDL_EVENT_FINGER_DOWN:
        case SDL_EVENT_FINGER_UP:
        case SDL_EVENT_FINGER_MOTION:
        case SDL_EVENT_FINGER_CANCELED: {
            // Mouse and finger events carry their window at the same place.
            const SDL_WindowID sdlId =
                event.type >= SDL_EVENT_FINGER_DOWN && event.type <= SDL_EVENT_FINGER_CANCELED ? event.tfinger.windowID
                                                                                               : event.motion.windowID;
            // Touch events keep the id in a field of their own; the four mouse types share the
            // layout of `event.motion` up to the window id, so one read serves them all.
            routePointer(event, sdlId);
            return;
        }
        case SDL_EVENT_MOUSE_REMOVED: {
            // The removal names no window, so every window with an interface has its mouse
            // contacts cancelled.
            for (const std::uint32_t id : listWindows()) {
                const auto ui = existingInterface(id);
                if (!ui) continue;
                ui->input.dispatch(*ui, mouseCancelSample(id, "device-removed", true));
            }
            SDL_CaptureMouse(false);
            return;
        }
        default: return;
    }
}

// Turns a mouse or finger event into a sample in render pixels and hands it to the window's
// interface, creating that interface if needed. After a button event it also brings the mouse
// capture into line with the contacts.
void Compositor::routePointer(const SDL_Event& event, std::uint32_t sdlWindowId) {
    const auto found = windowIdsBySdlId.find(sdlWindowId);
    if (found == windowIdsBySdlId.end()) return;
    const std::uint32_t id = found->second;
    const Orvek::Window* window = getWindow(id);
    if (!window) return;
    const bool mouse = event.type >= SDL_EVENT_MOUSE_MOTION && event.type <= SDL_EVENT_MOUSE_WHEEL;
    if (mouse) {
        const SDL_MouseID which = event.type == SDL_EVENT_MOUSE_MOTION  ? event.motion.which
                                  : event.type == SDL_EVENT_MOUSE_WHEEL ? event.wheel.which
                                                                        : event.button.which;
        // SDL can imitate a mouse from touch. The finger events arrive as well, so letting these
        // through would handle one touch twice.
        if (which == SDL_TOUCH_MOUSEID) return;
    }
    Orvek::UserInterface* raw = uiRegistry.ensure(id, window->width, window->height);
    const auto it = uiRegistry.interfaces.find(id);
    if (!raw || it == uiRegistry.interfaces.end()) return;
    // A handler may close the window during the dispatch; this copy keeps the interface alive for
    // the capture step below.
    const std::shared_ptr<Orvek::UserInterface> ui = it->second;
    // Asks the provider at the time of use, so one that is set or replaced later takes effect. It
    // captures the id and not `ui`, since an interface holding a shared pointer to itself would
    // never be freed.
    ui->inputTargetOverride = [this, id]() -> std::vector<Orvek::InputTarget> {
        if (!inputTargetProvider) return {};
        return inputTargetProvider(id);
    };

    Point position;
    if (mouse) {
        float x = 0, y = 0;
        if (event.type == SDL_EVENT_MOUSE_MOTION) {
            x = event.motion.x;
            y = event.motion.y;
        } else if (event.type == SDL_EVENT_MOUSE_WHEEL) {
            x = event.wheel.mouse_x;
            y = event.wheel.mouse_y;
        } else {
            x = event.button.x;
            y = event.button.y;
        }
        // SDL reports logical points; the interface works in render pixels.
        int w = 0, h = 0;
        const WindowInfo* info = getWindowInfo(id);
        if (info && info->window && SDL_GetWindowSize(info->window, &w, &h) && w > 0 && h > 0) {
            // With 800 points across and 1600 render pixels, x = 100 becomes 200. If the size
            // cannot be read or is zero, the coordinates stay as they are.
            x = static_cast<float>(window->width) * x / static_cast<float>(w);
            y = static_cast<float>(window->height) * y / static_cast<float>(h);
        }
        position = Point(x, y);
    }
    // SDL gives finger positions as fractions of the window, so `position` is left at its default
    // for touch and the size goes along for the conversion.
    const Point size(static_cast<float>(window->width), static_cast<float>(window->height));
    std::optional<Orvek::InputSample> sample = normalizedInputSample(event, id, position, size);
    // An event that yields no sample ends here, before the capture is touched.
    if (!sample) return;
    sample->modifiers = sampleModifiers();
    ui->dispatchInput(*sample);

    if (event.type != SDL_EVENT_MOUSE_BUTTON_DOWN && event.type != SDL_EVENT_MOUSE_BUTTON_UP) return;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string(driver) == "wayland") return;
    // Read after the dispatch, once the interface has added or removed the contact. Capture keeps
    // a drag reporting when the mouse leaves the window.
    const bool wanted = hasMouseContact(*ui);
    // If capture is refused while a button is held, the release could happen outside and go
    // unseen, so the contact is cancelled at once. A failure to let go needs no cancel, as no
    // contact is left. Wayland returns above, so a refusal there cannot end a press.
    if (!SDL_CaptureMouse(wanted) && wanted) ui->dispatchInput(mouseCancelSample(id, "capture-lost", false));
}

}  // namespace Velmoradin
