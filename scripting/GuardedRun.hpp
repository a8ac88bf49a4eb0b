#pragma once
// Queued callables should not throw, but one that does must not take the thread down
// with it or skip the work queued behind it: log and go on, or turn the throw into the
// failed result of a call.
#include <exception>
#include <string>

#include "core/Logger.hpp"

namespace Orvek {

template <typename Task>
void runGuarded(const Task& task, const char* what) {
    try {
        task();
    } catch (const std::exception& error) {
        Logger::error(std::string(what) + " failed: " + error.what());
    } catch (...) {
        Logger::error(std::string(what) + " failed");
    }
}

// The task's result, or `Result::failure` with what it threw (`unknownFailure` for a throw
// that is not a std::exception).
template <typename Result, typename Task>
Result runCaught(const Task& task, const char* unknownFailure) {
    try {
        return task();
    } catch (const std::exception& error) {
        return Result::failure(error.what());
    } catch (...) {
        return Result::failure(unknownFailure);
    }
}

}  // namespace Orvek
