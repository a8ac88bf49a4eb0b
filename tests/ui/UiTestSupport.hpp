#pragma once
// Helpers shared by the interface tests: interfaces, boxes placed at fixed frames, samples
// and an event log whose lines read "label Kind phase[ reason]".
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ui/UserInterface.hpp"

namespace UiTest {

using Orvek::InputEvent;
using Orvek::InputKind;
using Orvek::InputSample;
using Orvek::InputSampleKind;
using Orvek::UserInterface;
using Kind = InputSampleKind;

inline std::shared_ptr<UserInterface> makeUi(float width = 800, float height = 600) {
    return std::make_shared<UserInterface>(Point(width, height));
}

// A hit-target element at a fixed frame inside `parent` (0: a new root filling the canvas).
inline int box(UserInterface& ui, int parent, AABB frame) {
    const int id = ui.createElement();
    UserInterface::Element* e = ui.findElement(id);
    e->hitTarget = true;
    e->hasAbsoluteBox = true;
    e->absoluteBox = frame;
    if (parent == 0) ui.attach(id);
    else ui.findElement(parent)->attach(static_cast<std::uint64_t>(id));
    return id;
}

// A root filling the canvas that is not a hit target itself.
inline int canvasRoot(UserInterface& ui) {
    const int root = box(ui, 0, AABB());
    ui.findElement(root)->hitTarget = false;
    return root;
}

inline InputSample sample(Kind kind, float x, float y, double t, int button = 0) {
    InputSample s;
    s.kind = kind;
    s.position = Point(x, y);
    s.timestamp = t;
    s.button = button;
    return s;
}

inline InputSample touch(Kind kind, const std::string& finger, float x, float y, double t,
                         const std::string& device = "7") {
    InputSample s = sample(kind, x, y, t);
    s.source = "touch";
    s.deviceId = device;
    s.pointerId = finger;
    return s;
}

inline InputSample wheel(float x, float y, Point delta, double t, const std::string& unit = "step") {
    InputSample s = sample(Kind::Wheel, x, y, t);
    s.scrollDelta = delta;
    s.unit = unit;
    return s;
}

struct EventLog {
    std::vector<std::string> lines;
    std::vector<InputEvent> events;

    Orvek::InputHandler handler(const std::string& label) {
        return [this, label](const InputEvent& e) {
            std::string line = label + " " + Orvek::inputNames[Orvek::kindIndex(e.kind)];
            if (!e.phase.empty()) line += " " + e.phase;
            if (!e.reason.empty()) line += " " + e.reason;
            lines.push_back(line);
            events.push_back(e);
        };
    }
    void listen(UserInterface& ui, int id, const std::string& label, std::initializer_list<InputKind> kinds) {
        for (InputKind kind : kinds) ui.findElement(id)->handlers[Orvek::kindIndex(kind)] = handler(label);
    }
    std::vector<std::string> take() {
        std::vector<std::string> taken = std::move(lines);
        lines.clear();
        events.clear();
        return taken;
    }
    const InputEvent& last() const { return events.back(); }
};

// Holds the dispatcher busy so that cancellations queue up and can be read as
// "reason@element" instead of being carried out.
struct HeldCancels {
    explicit HeldCancels(UserInterface& ui) : ui(ui) { ++ui.input.depth; }
    ~HeldCancels() {
        --ui.input.depth;
        ui.input.cancelQueue.clear();
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const auto& r : ui.input.cancelQueue) out.push_back(r.reason + "@" + std::to_string(r.elementId));
        ui.input.cancelQueue.clear();
        return out;
    }
    UserInterface& ui;
};

using Lines = std::vector<std::string>;

}  // namespace UiTest
