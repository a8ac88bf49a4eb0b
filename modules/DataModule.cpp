// "Velmoradin/Data": Base64 words and files of the real file system, synchronously.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "core/Base64.hpp"
#include "modules/Modules.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

constexpr const char* CannotOpenOutput = "Cannot open the output file.";

std::string readWholeFile(const std::string& path) {
    // A directory opens as a stream on this platform but has no contents to read.
    std::error_code ignored;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || std::filesystem::is_directory(path, ignored)) {
        throw std::runtime_error("Cannot open the input file: " + path);
    }
    const std::streamsize size = in.tellg();
    if (size < 0) throw std::runtime_error("Cannot read the input file: " + path);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (size > 0 && !in.read(bytes.data(), size)) throw std::runtime_error("Cannot read the input file: " + path);
    return bytes;
}

// The file a write to `path` lands in: a symbolic link is followed, as opening the path
// for writing would, so the link stays a link.
std::string writeTarget(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

// A fresh file beside `target`, created like any new file (mode 0666 less the umask),
// or -1. `temporary` receives its name.
int createBeside(const std::string& target, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", static_cast<int>(::getpid()), counter.fetch_add(1));
        temporary = target + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes beside the target and renames over it, so a failed write never leaves a
// truncated file where a good one was. A file that is replaced keeps its permissions.
// Returns false when anything went wrong.
bool writeReplacing(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    const std::string target = writeTarget(path);
    std::string temporary;
    const int fd = createBeside(target, temporary);
    if (fd < 0) return false;
    struct stat existing {};
    bool complete = ::stat(target.c_str(), &existing) != 0 || ::fchmod(fd, existing.st_mode & 07777) == 0;
    std::size_t written = 0;
    while (complete && written < size) {
        const ssize_t count = ::write(fd, bytes + written, size - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    complete = complete && written == size && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!complete || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

void Data(Orvek::Scripting& scripting) {
    qjs::Context& ctx = scripting.getContext();
    JSContext* js = ctx.ctx;
    ctx.addModule("Velmoradin/Data")
        .function("uInt32Base64",
                  [](std::string text) {
                      const std::string bytes = base64_decode(text, false);
                      std::vector<std::uint32_t> words;
                      words.reserve(bytes.size() / 4);
                      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                          const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])); };
                          words.push_back(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
                      }
                      return words;
                  })
        .function("read", [](std::string path) { return readWholeFile(path); })
        .function("retrieve",
                  [js](std::string path) {
                      const std::string bytes = readWholeFile(path);
                      JSValue value = JS_ReadObject(js, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                                    JS_READ_OBJ_BYTECODE);
                      return qjs::Value(js, qjs::detail::checked(js, value));
                  })
        .function("store", [js](std::string path, qjs::Value value) {
            std::size_t size = 0;
            std::uint8_t* bytes = JS_WriteObject(js, &size, value.raw(), JS_WRITE_OBJ_BYTECODE);
            if (!bytes) throw qjs::exception(js);  // the engine's serialisation error
            const bool ok = writeReplacing(path, bytes, size);
            js_free(js, bytes);
            if (!ok) {
                std::cerr << CannotOpenOutput << std::endl;
                return 1;
            }
            return 0;
        });
}

}  // namespace Module
