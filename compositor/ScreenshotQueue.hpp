#pragma once
// `Velmoradin::ScreenshotQueue`: the compositor's capture requests per window, first in
// first out, with at most one in flight per window (asked of the renderer, which copies
// the next image it presents). Every request's callback is called exactly once (success,
// failure or cancellation), except when the queue itself is destroyed.
//
// Threads: process thread only, no locks; callers elsewhere queue a process-thread task.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Velmoradin {

class ScreenshotQueue {
public:
    using Callback = std::function<void(bool ok, const std::string& key, const std::string& error, int width, int height)>;

    struct Request {
        std::string name;
        bool mipmaps = false;
        Callback callback;
    };

    static constexpr const char* KeyPrefix = "/ram/screenshot/";
    static constexpr const char* WindowClosed = "Window closed during screenshot capture";

    // Removes and returns the oldest pending request of `windowId`; one must be there.
    Request takePending(std::uint32_t windowId);
    // Calls the request's callback with the outcome; an exception from it is logged.
    static void finish(Request request, bool ok, const std::string& key, const std::string& error, int width,
                       int height);
    // Finishes the window's request in flight, when there is one.
    void complete(std::uint32_t windowId, bool ok, const std::string& key, const std::string& error, int width,
                  int height);
    // Fails the request in flight, then every pending one in queue order.
    void cancel(std::uint32_t windowId, const std::string& error, bool markClosed);
    // Marks every window with requests closed and fails them; no request is accepted
    // until `reopen`.
    void close();
    void reopen();

    bool accepts(std::uint32_t windowId) const { return !closed && closedWindows.count(windowId) == 0; }
    bool hasPending(std::uint32_t windowId) const { return pending.count(windowId) != 0; }
    bool hasInFlight(std::uint32_t windowId) const { return inFlight.count(windowId) != 0; }
    const Request* inFlightRequest(std::uint32_t windowId) const {
        const auto it = inFlight.find(windowId);
        return it == inFlight.end() ? nullptr : &it->second;
    }
    bool isClosed() const { return closed; }
    bool isClosedWindow(std::uint32_t windowId) const { return closedWindows.count(windowId) != 0; }
    void push(std::uint32_t windowId, Request request) { pending[windowId].push_back(std::move(request)); }
    void startInFlight(std::uint32_t windowId, Request request) { inFlight[windowId] = std::move(request); }

private:
    std::unordered_map<std::uint32_t, std::deque<Request>> pending;
    std::unordered_map<std::uint32_t, Request> inFlight;
    std::unordered_set<std::uint32_t> closedWindows;
    bool closed = false;
};

// Empty when `name` may name a screenshot, else the refusal: names are keys in memory
// only, and one with "/", ".." or NUL would become a path if a key were ever exported to
// a file.
std::string screenshotNameError(const std::string& name);

}  // namespace Velmoradin
