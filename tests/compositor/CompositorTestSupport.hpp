#pragma once
// In-process compositor tests: the test's Xvfb, the software Vulkan driver, no error box
// (nobody answers it in a test) and SDL video started on the compositor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "compositor/Compositor.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"

namespace CompositorTest {

inline ::testing::AssertionResult startWindowSystem(Velmoradin::Compositor& compositor) {
    std::string error;
    if (!VulkanTest::ensureDisplay(error)) return ::testing::AssertionFailure() << "no display: " << error;
    VulkanTest::configureLoader(true, false);
    setenv("VELMORADIN_NO_ERROR_BOX", "1", 1);
    if (!compositor.initialize()) return ::testing::AssertionFailure() << "SDL video did not start";
    return ::testing::AssertionSuccess();
}

}  // namespace CompositorTest
