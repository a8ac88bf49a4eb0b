/*
 * Takes capture requests off their window's line and settles them through their callbacks.
 * Completion looks only at the in-flight slot, so a request taken from the line must be put there,
 * or handed to finish directly, for its callback to run. Requests leave the maps before their
 * callbacks run, which lets a callback use the queue again.
 */
#include "compositor/ScreenshotQueue.hpp"

#include <exception>

#include "core/Logger.hpp"

namespace Velmoradin {

ScreenshotQueue::Request ScreenshotQueue::takePending(std::uint32_t windowId) {
    auto it = pending.find(windowId);
    Request request = std::move(it->second.front());
    it->second.pop_front();
    // An empty line must not stay in the map, since hasPending only tests whether the window has
    // an entry.
    if (it->second.empty()) pending.erase(it);
    return request;
}

void ScreenshotQueue::finish(Request request, bool ok, const std::string& key, const std::string& error, int width,
                             int height) {
    if (!request.callback) return;
    // An exception that got out would keep cancel from reaching the remaining requests.
    try {
        request.callback(ok, key, error, width, height);
    } catch (const std::exception& e) {
        Logger::error(std::string("Screenshot callback failed: ") + e.what());
    } catch (...) {
        Logger::error("Screenshot callback failed");
    }
}

void ScreenshotQueue::complete(std::uint32_t windowId, bool ok, const std::string& key, const std::string& error,
                               int width, int height) {
    const auto it = inFlight.find(windowId);
    if (it == inFlight.end()) return;
    Request request = std::move(it->second);
    inFlight.erase(it);
    finish(std::move(request), ok, key, error, width, height);
}

void ScreenshotQueue::cancel(std::uint32_t windowId, const std::string& error, bool markClosed) {
    // Marked before any callback runs, so a callback that asks is already told the window accepts
    // nothing.
    if (markClosed) closedWindows.insert(windowId);
    std::vector<Request> taken;
    if (const auto it = inFlight.find(windowId); it != inFlight.end()) {
        taken.push_back(std::move(it->second));
        inFlight.erase(it);
    }
    if (const auto it = pending.find(windowId); it != pending.end()) {
        for (Request& request : it->second) taken.push_back(std::move(request));
        pending.erase(it);
    }
    // Callbacks run after the queue is consistent: one may queue a new capture.
    for (Request& request : taken) finish(std::move(request), false, {}, error, 0, 0);
}

void ScreenshotQueue::close() {
    closed = true;
    // The ids are copied first because cancel erases from both maps, and the set keeps a window
    // found in both from being cancelled twice.
    std::unordered_set<std::uint32_t> ids;
    for (const auto& entry : pending) ids.insert(entry.first);
    for (const auto& entry : inFlight) ids.insert(entry.first);
    for (const std::uint32_t id : ids) cancel(id, WindowClosed, true);
}

void ScreenshotQueue::reopen() {
    closed = false;
    closedWindows.clear();
}

std::string screenshotNameError(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return "Invalid screenshot id: it may not contain '/', '..' or NUL";
    }
    return {};
}

}  // namespace Velmoradin
