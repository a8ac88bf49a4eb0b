// The "orvek.assets" provider: reads of the mounted tree for plug-ins, as a buffer they
// free through the table or as a temporary file of their own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/Assets.hpp"
#include "native/PluginProviders.hpp"

namespace Orvek {
namespace {

constexpr char TempTemplate[] = "/tmp/velmoradin-module-XXXXXX";

NativeModuleContext* recordOf(void* context) { return static_cast<NativeModuleContext*>(context); }

bool readForPlugin(const Assets& assets, const char* path, std::vector<std::uint8_t>& bytes) {
    ReadLimits limits;
    limits.maxBytes = MaxPluginAssetBytes;
    return assets.get(bytes, path, nullptr, limits);
}

}  // namespace

int renderer_asset_read_all(void* context, const char* path, const std::uint8_t** outData, std::size_t* outSize) {
    NativeModuleContext* record = recordOf(context);
    if (!path || !outData || !outSize || !record || !record->assets) return 0;
    std::vector<std::uint8_t> bytes;
    if (!readForPlugin(*record->assets, path, bytes)) return 0;
    if (bytes.empty()) {
        *outData = nullptr;
        *outSize = 0;
        return 1;
    }
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (!buffer) return 0;
    std::memcpy(buffer, bytes.data(), bytes.size());
    *outData = buffer;
    *outSize = bytes.size();
    return 1;
}

void renderer_asset_free_buffer(void*, const std::uint8_t* data) { std::free(const_cast<std::uint8_t*>(data)); }

// The file is made by mkstemp (owner-only, a fresh name every call) and written through
// the descriptor mkstemp opened; a buffer that cannot hold the name is refused before
// anything is made.
int renderer_asset_resolve_to_tempfile(void* context, const char* path, char* outPath, std::size_t outPathSize) {
    NativeModuleContext* record = recordOf(context);
    if (!path || !outPath || outPathSize < sizeof TempTemplate || !record || !record->assets) return 0;
    std::vector<std::uint8_t> bytes;
    if (!readForPlugin(*record->assets, path, bytes)) return 0;
    char name[sizeof TempTemplate];
    std::memcpy(name, TempTemplate, sizeof TempTemplate);
    const int fd = mkstemp(name);
    if (fd < 0) return 0;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    bool written = file != nullptr;
    if (written && !bytes.empty()) written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0) written = false;
    if (!written) {
        std::remove(name);
        return 0;
    }
    try {
        std::lock_guard lock(record->tempFilesMutex);
        record->tempFiles.emplace_back(name);
    } catch (...) {
        std::remove(name);
        return 0;
    }
    std::memcpy(outPath, name, sizeof TempTemplate);
    return 1;
}

}  // namespace Orvek
