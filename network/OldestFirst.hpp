#pragma once
// Draining the oldest items of a queue for a script, and putting them back at the front
// when the script could not be handed them, so that nothing drained is lost.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <vector>

namespace Velmoradin {

// The `maximum` oldest items (all of them for 0), oldest first, taken off the queue.
template <typename T>
std::vector<T> takeOldest(std::deque<T>& queue, std::uint64_t maximum) {
    const std::size_t n = maximum == 0 || maximum > queue.size() ? queue.size() : static_cast<std::size_t>(maximum);
    const auto end = queue.begin() + static_cast<std::ptrdiff_t>(n);
    std::vector<T> taken(std::make_move_iterator(queue.begin()), std::make_move_iterator(end));
    queue.erase(queue.begin(), end);
    return taken;
}

// Items taken by `takeOldest`, back in front of whatever arrived since, in their order.
// They were in the queue a moment ago, so they go back even past its bound.
template <typename T>
void putBackOldest(std::deque<T>& queue, std::vector<T> items) {
    queue.insert(queue.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

}  // namespace Velmoradin
