#pragma once
// Hands out window ids from 1 upward. An id is never handed out twice in a process: once
// the 32-bit range is spent, `take` answers nothing rather than wrapping onto ids that
// may still be open.
//
// Threads: owned by the compositor, process thread only.
#include <cstdint>
#include <optional>

namespace Velmoradin {

class WindowIds {
public:
    std::optional<std::uint32_t> take() {
        if (next > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(next++);
    }
    // Moves the counter forward (tests reach the end of the range this way); never back.
    void skipTo(std::uint64_t id) {
        if (id > next) next = id;
    }

private:
    std::uint64_t next = 1;
};

}  // namespace Velmoradin
