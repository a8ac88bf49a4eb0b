// "Velmoradin/Data": Base64 words and files of the real file system, synchronously.
#include <unistd.h>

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
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Cannot open the input file: " + path);
    const std::streamsize size = in.tellg();
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    in.seekg(0);
    if (size > 0 && !in.read(bytes.data(), size)) throw std::runtime_error("Cannot read the input file: " + path);
    return bytes;
}

// Writes beside the target and renames over it, so a failed write never leaves a
// truncated file where a good one was. Returns false when anything went wrong.
bool writeReplacing(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, bytes + written, size - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    const bool complete = written == size && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!complete || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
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
