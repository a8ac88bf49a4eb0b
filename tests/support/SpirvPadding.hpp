#pragma once
// SPIR-V modules made large for tests of the shader readers: OpSourceExtension instructions,
// which mean nothing to a pipeline, placed where the debug instructions begin, until the module
// has at least the size asked for. The module stays valid.
#include <cstdint>
#include <cstring>
#include <vector>

namespace TestSupport {

inline std::vector<std::uint8_t> paddedSpirv(const std::vector<std::uint8_t>& module, std::size_t atLeast) {
    const auto word = [&module](std::size_t index) {
        std::uint32_t w;
        std::memcpy(&w, module.data() + index * 4, 4);
        return w;
    };
    std::size_t at = 5;
    for (; at < module.size() / 4 && (word(at) >> 16) != 0; at += word(at) >> 16) {
        const std::uint32_t opcode = word(at) & 0xFFFFu;
        // OpExtension, OpExtInstImport, OpMemoryModel, OpEntryPoint, OpExecutionMode, OpCapability
        if (opcode != 10 && opcode != 11 && opcode != 14 && opcode != 15 && opcode != 16 && opcode != 17) break;
    }
    constexpr std::uint32_t Words = 1 + 1024;  // the opcode word, 4,095 characters and their nul
    std::vector<std::uint8_t> extension(Words * 4, 0);
    const std::uint32_t head = (Words << 16) | 4u;  // OpSourceExtension
    std::memcpy(extension.data(), &head, 4);
    std::memset(extension.data() + 4, 'x', 4095);
    std::vector<std::uint8_t> out(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(at * 4));
    while (out.size() + module.size() - at * 4 < atLeast) out.insert(out.end(), extension.begin(), extension.end());
    out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(at * 4), module.end());
    return out;
}

}  // namespace TestSupport
