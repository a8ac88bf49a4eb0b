/*
 * Keeps one guard and an opening count per plug-in library, and finds the guard for a code address
 * by comparing load addresses, which dladdr supplies both at opening and at lookup. The last close
 * takes the guard out of the table, revokes it and only then calls dlclose.
 */
#include "native/PluginCode.hpp"

#include <dlfcn.h>

#include <mutex>
#include <unordered_map>

namespace Orvek {
namespace {

struct Library {
    const void* base = nullptr;
    unsigned opens = 0;
    std::shared_ptr<PluginCodeGuard> guard;
};

std::mutex librariesMutex;
std::unordered_map<void*, Library> libraries;  // by dlopen handle

const void* baseOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

}  // namespace

void notePluginLibraryOpened(void* handle, const void* symbol) {
    const void* base = baseOf(symbol);
    if (!handle || !base) return;
    std::lock_guard lock(librariesMutex);
    // dlopen returns the same handle for a library already loaded, so a second opening finds this
    // entry and only raises the count.
    Library& library = libraries[handle];
    if (!library.guard) {
        library.base = base;
        library.guard = std::make_shared<PluginCodeGuard>();
    }
    ++library.opens;
}

void closePluginLibrary(void* handle) {
    if (!handle) return;
    std::shared_ptr<PluginCodeGuard> revoked;
    {
        std::lock_guard lock(librariesMutex);
        const auto found = libraries.find(handle);
        if (found != libraries.end() && --found->second.opens == 0) {
            revoked = std::move(found->second.guard);
            libraries.erase(found);
        }
    }
    if (revoked) {
        // Locked after librariesMutex is released: this waits for running callbacks, and one of
        // them may need that mutex in pluginCodeGuard.
        std::unique_lock lock(revoked->mutex);
        revoked->live = false;
    }
    dlclose(handle);
}

std::shared_ptr<PluginCodeGuard> pluginCodeGuard(const void* code) {
    const void* base = baseOf(code);
    if (!base) return {};
    std::lock_guard lock(librariesMutex);
    for (const auto& [handle, library] : libraries) {
        if (library.base == base) return library.guard;
    }
    return {};
}

}  // namespace Orvek
