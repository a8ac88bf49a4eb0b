#pragma once
// Callbacks into plug-in code that engine objects keep (animation-end callbacks, input
// handlers and their release functions) can outlive the plug-in: a renderable or an
// interface element may still be alive when the plug-in's library is closed. Each loaded
// plug-in library has a guard; a kept callback holds the guard of the library its code
// lies in and runs only while the guard is live. Closing the library revokes the guard
// first, waiting for callbacks in progress, so nothing calls unmapped code.
//
// Threads: any. `librariesMutex` guards the library table; each guard's `mutex` is held
// shared while a callback runs and exclusively while the guard is revoked.
#include <memory>
#include <shared_mutex>

namespace Orvek {

struct PluginCodeGuard {
    std::shared_mutex mutex;
    bool live = true;  // under `mutex`
};

// Notes a library handle from dlopen; `symbol` is any address inside the library. A
// library opened several times (boards loading the same plug-in) is counted.
void notePluginLibraryOpened(void* handle, const void* symbol);
// Revokes the library's guard when this was its last opening, then dlclose.
void closePluginLibrary(void* handle);

// The guard of the open plug-in library holding `code`, or null for code of no plug-in
// (the program's own callbacks, which need none).
std::shared_ptr<PluginCodeGuard> pluginCodeGuard(const void* code);

// Runs `call` unless `guard` has been revoked; false when it was not run.
template <typename Call>
bool runPluginCode(const std::shared_ptr<PluginCodeGuard>& guard, Call&& call) {
    if (!guard) {
        call();
        return true;
    }
    std::shared_lock lock(guard->mutex);
    if (!guard->live) return false;
    call();
    return true;
}

}  // namespace Orvek
