// Callbacks into a plug-in's library that engine objects keep outlive the plug-in: once
// its library is closed they are never called again (the library's code is unmapped).
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <dlfcn.h>

#include <memory>
#include <string>

#include "native/PluginCode.hpp"
#include "native/RenderableExports.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/Renderable.hpp"
#include "support/StartedScope.hpp"

using namespace Orvek;

namespace {

const std::string Probe = TestSupport::testPluginDir() + "/libov-probe.so";

}  // namespace

TEST(PluginCode, AnimationEndCallbacksOfAClosedLibraryAreNeverCalled) {
    void* library = dlopen(Probe.c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* callback = reinterpret_cast<void (*)(double, void*)>(dlsym(library, "probe_count_call"));
    ASSERT_NE(callback, nullptr);
    notePluginLibraryOpened(library, reinterpret_cast<const void*>(callback));

    TestSupport::StartedScope scope;
    ThreadScopeGuard scopes(&scope);
    auto renderable = std::make_shared<Renderable>(Renderable::Type::Box);
    const std::uint32_t handle = orvek_renderable_register(&renderable);
    PirnUiAnimationFrame frames[2] = {};
    frames[1].time = 1.0;
    int index = -1;
    ASSERT_EQ(orvek_renderable_create_animation(handle, frames, 2, &index), 1);
    int calls = 0;
    ASSERT_EQ(orvek_renderable_set_on_animation_end(handle, index, callback, &calls), 1);
    orvek_renderable_start_animation(handle, index, 0.0);
    renderable->animate(2.0);
    EXPECT_EQ(calls, 1);

    closePluginLibrary(library);
    EXPECT_EQ(dlopen(Probe.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library's code is unmapped";
    // The renderable outlives the plug-in; ending its animation again calls nothing.
    orvek_renderable_start_animation(handle, index, 3.0);
    renderable->animate(5.0);
    EXPECT_EQ(calls, 1);
    orvek_renderable_clear_all();
}
