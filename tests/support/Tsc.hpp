#pragma once
// Debian's TypeScript compiler for the tests that type-check scripts against types/.
// Those tests are skipped only where it is not installed; CI sets VELMORADIN_REQUIRE_TSC,
// so there a missing compiler fails instead.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace TestSupport {

inline std::string tscPath() {
    for (const char* path : {"/usr/bin/tsc", "/usr/local/bin/tsc"}) {
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

}  // namespace TestSupport

// Declares `var` as the compiler's path, or ends the test: a failure under CI, else a skip.
#define VELMORADIN_TSC_OR_SKIP(var)                                                                     \
    const std::string var = TestSupport::tscPath();                                                     \
    if (var.empty()) {                                                                                  \
        if (std::getenv("VELMORADIN_REQUIRE_TSC")) FAIL() << "tsc is required here: install node-typescript"; \
        GTEST_SKIP() << "tsc not found: install Debian's node-typescript to type-check scripts";        \
    }
