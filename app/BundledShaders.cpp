/*
 * Registration works out the folder once and gives the asset system a lambda holding its own copy.
 * Each lookup compares the requested path with a fixed list and, on a match, reads that file whole
 * into the caller's buffer. Nothing is cached here, so a repeated request reads the disk again.
 */
#include "app/BundledShaders.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "assets/Assets.hpp"

namespace Velmoradin {
namespace {

constexpr const char* ShaderFolder = "/rom/shaders/";
constexpr const char* LightingShaders[] = {"lighting.vert.spv", "lighting_ambient.frag.spv",
                                           "lighting_directional.frag.spv", "lighting_point.frag.spv"};
// Far above any of these shaders; a file beyond it is not one of ours.
constexpr std::uintmax_t MaxShaderBytes = 1u << 20;

bool readSmallFile(const std::filesystem::path& file, std::vector<std::uint8_t>& out) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // The size query's error is tested first because the last call reuses the same variable.
    if (error || size > MaxShaderBytes || !std::filesystem::is_regular_file(file, error)) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && out.size() <= MaxShaderBytes;
}

}  // namespace

void registerBundledShaders(Orvek::Assets& assets) {
    const std::string& executable = assets.getExecutablePath();
    // With an empty path the folder would become a relative "shaders", resolved against the
    // working directory.
    if (executable.empty()) return;
    const std::filesystem::path folder = std::filesystem::path(executable).parent_path() / "shaders";
    assets.registerExternalResolver([folder](std::vector<std::uint8_t>& out, const std::string& path) {
        for (const char* name : LightingShaders)
            if (path == std::string(ShaderFolder) + name) return readSmallFile(folder / name, out);
        return false;
    });
}

}  // namespace Velmoradin
