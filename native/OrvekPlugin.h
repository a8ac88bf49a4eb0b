/* The native plug-in interface: what a library "libov-<name>.so" exports, what it gets
 * back from the host, and the capability tables it can ask for. Plain C so a plug-in can
 * be written in any language with a C calling convention; the layouts are binding on
 * both sides (checked in native/RecordLayoutChecks.cpp).
 *
 * Every table starts with a version and the host's context pointer, which is the first
 * argument of each of its functions. Integer results: 1 success, 0 failure or refusal. */
#ifndef ORVEK_PLUGIN_H
#define ORVEK_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JSContext JSContext;
typedef struct JSModuleDef JSModuleDef;

#define ORVEK_PLUGIN_ABI_VERSION 2u
#define ORVEK_PLUGIN_ENTRY_POINT "orvek_plugin_integrate"

typedef struct OrvekPluginUpdate {
    double time; /* the board's engine clock in seconds */
    double dt;   /* the fixed update step in seconds */
} OrvekPluginUpdate;

typedef struct OrvekPluginRenderBegin {
    uint32_t windowId;
    double time;
    double integration; /* 0..1 between two fixed steps */
} OrvekPluginRenderBegin;

/* Returned by the plug-in and owned by it until its destroy callback has run. Any
 * callback may be null. */
typedef struct OrvekPluginInstance {
    uint32_t abiVersion;
    JSModuleDef* module;
    void* userData;
    void (*update)(void* userData, const OrvekPluginUpdate* update);
    void (*engineSolve)(void* userData);
    void (*engineRender)(void* userData);
    void (*renderBegin)(void* userData, const OrvekPluginRenderBegin* begin);
    void (*shutdownScript)(void* userData);
    void (*shutdownEngine)(void* userData);
    void (*destroy)(void* userData);
} OrvekPluginInstance;

typedef struct OrvekPluginHostApi {
    uint32_t version;
    void* context;
    const void* (*getCapability)(void* context, const char* name, uint32_t minimumVersion);
} OrvekPluginHostApi;

/* "orvek.script", version 1: run a function on the board's script thread. */
typedef struct OrvekScriptCapability {
    uint32_t version;
    void* context;
    int (*schedule)(void* context, void (*fn)(void* data), void* data);
} OrvekScriptCapability;

/* "orvek.assets", version 1: files of the virtual file tree. */
typedef struct OrvekAssetsCapability {
    uint32_t version;
    void* context;
    int (*resolveToTempfile)(void* context, const char* path, char* outPath, size_t outPathSize);
    int (*readAll)(void* context, const char* path, const uint8_t** outData, size_t* outSize);
    void (*freeBuffer)(void* context, const uint8_t* data);
} OrvekAssetsCapability;

/* "orvek.render", version 2: textures, shaders, redraws and work on the process thread.
 * All but runOnProcessThread must be called on the process thread. */
typedef struct OrvekRenderCapability {
    uint32_t version;
    void* context;
    int (*createTextureRgba)(void* context, uint32_t window, const char* key, int width, int height, int mipmaps,
                             int extra);
    int (*updateTextureRgba)(void* context, uint32_t window, const char* key, const uint8_t* pixels, int strideBytes,
                             int width, int height, int mipmaps, int semantic);
    int (*destroyTexture)(void* context, uint32_t window, const char* key);
    int (*requestWindowRender)(void* context, uint32_t window);
    int (*setRenderableShaderPaths)(void* context, uint32_t window, uint32_t renderable, const char* vertexPath,
                                    const char* fragmentPath, int blendMode);
    int (*setUiShaderPaths)(void* context, uint32_t window, int element, const char* vertexPath,
                            const char* fragmentPath, int blendMode);
    /* work runs on the process thread; then exactly one of done and failed runs on the
     * board's script thread. */
    int (*runOnProcessThread)(void* context, void (*work)(void* data), void (*done)(void* data),
                              void (*failed)(void* data), void* data);
} OrvekRenderCapability;

/* The entry point a plug-in library exports. 0 means success; otherwise the plug-in has
 * raised a script exception in ctx. */
typedef int (*OrvekPluginIntegrate)(JSContext* ctx, const char* moduleName, const OrvekPluginHostApi* host,
                                    OrvekPluginInstance** outInstance);

#ifdef __cplusplus
}
#endif

#endif
