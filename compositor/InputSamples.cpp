/*
 * Sorts an SDL event by type and builds one sample from it. Finger events go first and return at
 * once, with a position worked out from their own coordinates. Mouse events must then pass a
 * device check before their kind, button or scroll fields are filled in. Other event types give no
 * sample, so the caller can offer every event it gets.
 */
#include "compositor/InputSamples.hpp"

#include <SDL3/SDL.h>

#include <string>

namespace Velmoradin {
namespace {

// SDL's left, middle, right, back, forward to primary, middle, secondary, back, forward.
std::int32_t sampleButton(int sdlButton) {
    // SDL counts left, middle, right as 1, 2, 3, so right (3) becomes 1 while middle stays 2.
    // Further buttons keep SDL's number: 6 stays 6, and nothing maps to 5.
    switch (sdlButton) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        case SDL_BUTTON_X1: return 3;
        case SDL_BUTTON_X2: return 4;
        default: return sdlButton;
    }
}

Orvek::InputSample fingerSample(const SDL_TouchFingerEvent& finger, std::uint32_t window, const Point& windowSize) {
    Orvek::InputSample sample;
    sample.windowId = window;
    sample.source = "touch";
    sample.pressure = finger.pressure;
    sample.deviceId = std::to_string(static_cast<std::uint64_t>(finger.touchID));
    sample.pointerId = std::to_string(static_cast<std::uint64_t>(finger.fingerID));
    // In an 800 by 600 window, a finger at (0.5, 0.25) lands on pixel (400, 150).
    Point position(finger.x * windowSize.x, finger.y * windowSize.y);
    position.validate();
    sample.position = position;
    switch (finger.type) {
        case SDL_EVENT_FINGER_DOWN: sample.kind = Orvek::InputSampleKind::Down; break;
        case SDL_EVENT_FINGER_UP: sample.kind = Orvek::InputSampleKind::Up; break;
        case SDL_EVENT_FINGER_CANCELED: sample.kind = Orvek::InputSampleKind::Cancel; break;
        default: sample.kind = Orvek::InputSampleKind::Move; break;
    }
    sample.reason = "device-canceled";
    return sample;
}

}  // namespace

std::optional<Orvek::InputSample> normalizedInputSample(const SDL_Event& event, std::uint32_t window,
                                                        const Point& position, const Point& windowSize) {
    switch (event.type) {
        case SDL_EVENT_FINGER_DOWN:
        case SDL_EVENT_FINGER_UP:
        case SDL_EVENT_FINGER_MOTION:
        case SDL_EVENT_FINGER_CANCELED: return fingerSample(event.tfinger, window, windowSize);
        default: break;
    }
    SDL_MouseID mouse = 0;
    switch (event.type) {
        case SDL_EVENT_MOUSE_MOTION: mouse = event.motion.which; break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP: mouse = event.button.which; break;
        case SDL_EVENT_MOUSE_WHEEL: mouse = event.wheel.which; break;
        default: return std::nullopt;
    }
    // The finger event behind it already gives a sample, so letting this one through would count a
    // touch twice.
    if (mouse == SDL_TOUCH_MOUSEID) return std::nullopt;
    Orvek::InputSample sample;
    sample.windowId = window;
    sample.deviceId = std::to_string(static_cast<std::uint32_t>(mouse));
    sample.position = position;
    if (event.type == SDL_EVENT_MOUSE_MOTION) {
        sample.kind = Orvek::InputSampleKind::Move;
    } else if (event.type == SDL_EVENT_MOUSE_WHEEL) {
        sample.kind = Orvek::InputSampleKind::Wheel;
        const float sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        // SDL's y is positive away from the user, the sample's is the reverse: y = 1 gives -1. A
        // flipped wheel reports both axes negated, which the sign undoes first, so there y = 1
        // gives 1.
        Point delta(sign * event.wheel.x, -sign * event.wheel.y);
        delta.validate();
        sample.scrollDelta = delta;
        sample.unit = "step";
        sample.scrollSource = "unknown";
    } else {
        sample.kind = event.type == SDL_EVENT_MOUSE_BUTTON_DOWN ? Orvek::InputSampleKind::Down : Orvek::InputSampleKind::Up;
        sample.button = sampleButton(event.button.button);
    }
    return sample;
}

}  // namespace Velmoradin
