// "Velmoradin/Data": Base64 words and files of the real file system, synchronously.
#include <iostream>
#include <stdexcept>
#include <vector>

#include "assets/RealFiles.hpp"
#include "core/Base64.hpp"
#include "core/TextEscape.hpp"
#include "modules/Modules.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

constexpr const char* CannotOpenOutput = "Cannot open the output file.";
constexpr const char* CannotOpenInput = "Cannot open the input file: ";
constexpr const char* CannotReadInput = "Cannot read the input file: ";
constexpr const char* RetrievedNotPlain = "The file holds something other than plain data: ";

// Stored values are plain data both ways: no compiled code (the engine reads it unchecked, so
// one changed byte can crash the process), no shared memory and no object references.
constexpr int PlainDataFlags = 0;

std::string readWholeFile(const std::string& path) {
    if (Orvek::holdsNul(path)) throw std::runtime_error(std::string(CannotOpenInput) + Orvek::PathHoldsNul);
    std::string bytes;
    std::string error;
    switch (Orvek::readRealFile(path, bytes, error)) {
        case Orvek::FileRead::Read:
            return bytes;
        case Orvek::FileRead::NotOpened:
            throw std::runtime_error(shortenedForMessage(CannotOpenInput + path));
        case Orvek::FileRead::Failed:
            break;
    }
    throw std::runtime_error(shortenedForMessage(CannotReadInput + path));
}

// Deserialises bytes that must hold plain data; the engine's error for malformed bytes (and
// for compiled code, which the flags leave out) propagates.
qjs::Value readPlainData(JSContext* js, const std::string& bytes, const std::string& path) {
    qjs::Value value(js, qjs::detail::checked(js, JS_ReadObject(js, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                bytes.size(), PlainDataFlags)));
    // The engine's internal kinds of value must never reach a script, whatever the reader let by.
    const int tag = JS_VALUE_GET_TAG(value.raw());
    if (tag == JS_TAG_MODULE || tag == JS_TAG_FUNCTION_BYTECODE) {
        throw std::runtime_error(shortenedForMessage(RetrievedNotPlain + path));
    }
    return value;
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
                      return readPlainData(js, readWholeFile(path), path);
                  })
        .function("store", [js](std::string path, qjs::Value value) {
            std::size_t size = 0;
            // Functions and other non-data values are refused by the engine here.
            std::uint8_t* bytes = JS_WriteObject(js, &size, value.raw(), PlainDataFlags);
            if (!bytes) throw qjs::exception(js);  // the engine's serialisation error
            const bool ok = Orvek::writeRealFile(path, bytes, size);
            js_free(js, bytes);
            if (!ok) {
                std::cerr << CannotOpenOutput << std::endl;
                return 1;
            }
            return 0;
        });
}

}  // namespace Module
