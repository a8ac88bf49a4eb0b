#pragma once
// Queued callables should not throw, but one that does must not take the thread down
// with it or skip the work queued behind it: log and go on.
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

}  // namespace Orvek
