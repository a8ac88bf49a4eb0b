/*
 * Hands out the paths that the build supplies as macros, each turned into a new string on every
 * call.
 */
#include "support/BuildPaths.hpp"

namespace TestSupport {

std::string programPath() { return VELMORADIN_BINARY; }
std::string sourceDir() { return VELMORADIN_SOURCE_DIR; }
std::string testPluginDir() { return VELMORADIN_TEST_PLUGIN_DIR; }
std::string presentWaitLayerDir() { return VELMORADIN_PRESENT_WAIT_LAYER_DIR; }
std::string testShaderDir() { return VELMORADIN_TEST_SHADER_DIR; }
std::string lightingShaderDir() { return VELMORADIN_LIGHTING_SHADER_DIR; }

}  // namespace TestSupport
