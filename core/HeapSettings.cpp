/*
 * Sets three glibc malloc limits for the whole process, each only if the user's environment
 * doesn't name it; with another C library it does nothing.
 */
#include "core/HeapSettings.hpp"

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Orvek {
namespace {

// A setting given in GLIBC_TUNABLES ("glibc.malloc.top_pad=...") is the user's and stays.
bool givenByUser(const char* tunable) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, tunable) != nullptr;
}

}  // namespace

void keepHeapPagesBetweenFrames() {
#if defined(__GLIBC__)
    // Setting any of these also ends glibc's own adjustment of the mmap threshold.
    if (!givenByUser("glibc.malloc.mmap_threshold")) mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    if (!givenByUser("glibc.malloc.trim_threshold")) mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    if (!givenByUser("glibc.malloc.top_pad")) mallopt(M_TOP_PAD, 64 * 1024 * 1024);
#endif
}

}  // namespace Orvek
