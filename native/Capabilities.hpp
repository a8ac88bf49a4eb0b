#pragma once
// Capability tables the program hands to native plug-ins. Layout is part of the plug-in
// interface: a version, the provider's context pointer, then one entry per function.
#include <cstddef>
#include <cstdint>

extern "C" {

struct OrvekAssetsCapability {
    std::uint32_t version;
    void* context;
    int (*resolveToTempfile)(void* context, const char* path, char* outPath, std::size_t outPathSize);
    int (*readAll)(void* context, const char* path, const std::uint8_t** outData, std::size_t* outSize);
    void (*freeBuffer)(void* context, const std::uint8_t* data);
};

struct OrvekRenderCapability {
    std::uint32_t version;
    void* context;
    int (*createTextureRgba)(void* context, std::uint32_t window, const char* key, int width, int height, int mipmaps,
                             int extra);
    int (*updateTextureRgba)(void* context, std::uint32_t window, const char* key, const std::uint8_t* pixels,
                             int strideBytes, int width, int height, int mipmaps, int semantic);
    int (*destroyTexture)(void* context, std::uint32_t window, const char* key);
    int (*requestWindowRender)(void* context, std::uint32_t window);
    int (*setRenderableShaderPaths)(void* context, std::uint32_t window, std::uint32_t renderable,
                                    const char* vertexPath, const char* fragmentPath, int blendMode);
    int (*setUiShaderPaths)(void* context, std::uint32_t window, int element, const char* vertexPath,
                            const char* fragmentPath, int blendMode);
    void* runOnProcessThread;  // served by the plug-in host itself
};
}
