#pragma once
// What each layer folder may include: the layers, lowest first, and the third-party
// libraries with the layers that may use each. The build links each layer with the same
// libraries (VELMORADIN_LAYERS and the velmoradin_layer_libraries calls in the top
// CMakeLists.txt); the layer check holds the sources to both.
#include <algorithm>
#include <string>
#include <vector>

namespace LayerRules {

// Lowest first; the same list as VELMORADIN_LAYERS in the top CMakeLists.txt.
inline const std::vector<std::string> Layers = {
    "core",     "physics",     "assets", "audio",      "simulation", "navigation", "network", "scripting",
    "renderer", "renderables", "ui",     "compositor", "native",     "boards",     "modules", "app",
};

// Top-level folders that are not part of the engine's layers; no layer includes them.
inline const std::vector<std::string> Outside = {"types", "tests",   "bench",  "layers", "tools",
                                                 "examples", "docs", "cmake", "scripts", "build"};

inline int layerOf(const std::string& folder) {
    const auto found = std::find(Layers.begin(), Layers.end(), folder);
    return found == Layers.end() ? -1 : static_cast<int>(found - Layers.begin());
}

// Every layer from `lowest` up.
inline std::vector<std::string> from(const std::string& lowest) {
    return {Layers.begin() + layerOf(lowest), Layers.end()};
}

struct Library {
    std::string name;
    // A header is the library's when it is one of `headers` or lies under one of `folders`.
    std::vector<std::string> headers;
    std::vector<std::string> folders;
    std::vector<std::string> layers;  // the layers that may include it
    // Headers named by the library's macros (FreeType's `#include FT_GLYPH_H`) start so.
    std::string macroPrefix = {};
};

inline const std::vector<Library>& libraries() {
    static const std::vector<Library> table = {
        {"Box2D", {}, {"box2d"}, {"physics"}},
        {"libzip", {"zip.h", "zipconf.h"}, {}, {"assets"}},
        {"SDL3_mixer", {}, {"SDL3_mixer"}, {"audio"}},
        // Sound for audio/, windows and input for compositor/, start-up for app/.
        {"SDL3", {}, {"SDL3"}, {"audio", "compositor", "app"}},
        {"ENet", {}, {"enet"}, {"network"}},
        {"QuickJS", {"quickjs.h", "quickjs-frames.h", "quickjs-settle.h", "quickjs-libc.h"}, {"quickjs"}, from("scripting")},
        {"Vulkan", {}, {"vulkan", "vk_video"}, from("renderer")},
        {"glm", {}, {"glm"}, from("renderer")},
        {"stb", {"stb_image.h", "stb_image_write.h"}, {"stb"}, from("renderer")},
        {"SPIRV-Tools", {}, {"spirv-tools"}, {"renderer"}},
        {"libpng", {"png.h", "pngconf.h"}, {}, {"renderer"}},
        {"libjpeg", {"jpeglib.h", "jconfig.h", "jmorecfg.h", "jerror.h"}, {}, {"renderer"}},
        {"FreeType", {"ft2build.h"}, {"freetype"}, {"renderer"}, "FT_"},
        {"Fontconfig", {}, {"fontconfig"}, {"renderer"}},
        // Screenshots and captures are written as PNG by the compositor.
        {"zlib", {"zlib.h", "zconf.h"}, {}, {"compositor"}},
        // Types of the X11 display only; the library is found among those loaded, never linked.
        {"X11", {}, {"X11"}, {"compositor"}},
        {"CLI11", {}, {"CLI"}, {"app"}},
    };
    return table;
}

// The C library's, POSIX's and Linux's headers (the C++ library's have no extension).
inline bool isPlatformHeader(const std::string& header) {
    static const std::vector<std::string> headers = {
        "assert.h", "ctype.h",  "dirent.h", "dlfcn.h",    "elf.h",      "errno.h",  "execinfo.h", "fcntl.h",
        "float.h",  "glob.h",   "ifaddrs.h", "inttypes.h", "limits.h",  "link.h",   "locale.h",   "malloc.h",
        "math.h",   "netdb.h",  "poll.h",   "pthread.h",  "pwd.h",      "sched.h",  "semaphore.h", "signal.h",
        "spawn.h",  "stdarg.h", "stddef.h", "stdint.h",   "stdio.h",    "stdlib.h", "string.h",   "strings.h",
        "termios.h", "time.h",  "unistd.h", "cxxabi.h",
    };
    static const std::vector<std::string> folders = {"sys/", "linux/", "arpa/", "netinet/", "net/"};
    if (header.find('.') == std::string::npos && header.find('/') == std::string::npos) return true;
    if (std::find(headers.begin(), headers.end(), header) != headers.end()) return true;
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return header.rfind(folder, 0) == 0; });
}

// Headers the build writes (the shaders as C arrays, for renderer/).
inline bool isGeneratedHeader(const std::string& header) { return header.rfind("shaders/", 0) == 0; }

}  // namespace LayerRules
