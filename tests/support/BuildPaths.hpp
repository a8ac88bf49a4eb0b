#pragma once
// Where the build put the program, the plug-ins and the shaders the tests use.
//
// Only BuildPaths.cpp sees the configured paths, so every other test object compiles
// the same in any checkout and is shared through the compiler cache.
#include <string>

namespace TestSupport {

std::string programPath();
std::string sourceDir();
std::string testPluginDir();
std::string presentWaitLayerDir();
std::string testShaderDir();
std::string lightingShaderDir();

}  // namespace TestSupport
