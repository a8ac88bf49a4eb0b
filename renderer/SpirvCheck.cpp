/*
 * Decides whether shader bytes may reach the driver, and reads them from the assets under a size
 * limit. `checkSpirv` goes from the cheap tests to the full validator and the entry point;
 * `checkShaderPair` runs it on both modules and compares them with the pipeline only when both
 * pass. An empty reason from these checks means that the modules passed.
 */
#include "renderer/SpirvCheck.hpp"

#include <cstring>

#include <spirv-tools/libspirv.hpp>

#include "assets/Assets.hpp"
#include "renderer/PipelineState.hpp"

namespace Orvek {
namespace {

constexpr std::uint32_t OpEntryPoint = 15;
constexpr std::uint32_t ExecutionModelVertex = 0;
constexpr std::uint32_t ExecutionModelFragment = 4;
// The first instruction follows the header, whose fourth word, `words[3]`, is the id bound that
// `checkSpirv` tests.
constexpr std::size_t HeaderWords = 5;

// The validator has accepted the stream, so every instruction's word count lies within it.
bool hasMainEntryPoint(const std::vector<std::uint32_t>& words, ShaderStage stage) {
    const std::uint32_t model = stage == ShaderStage::Vertex ? ExecutionModelVertex : ExecutionModelFragment;
    for (std::size_t at = HeaderWords; at < words.size();) {
        // The upper half is the length in words, this one included: 0x0005000F is a 5-word
        // OpEntryPoint. A length of zero would keep the loop in place for ever.
        const std::uint32_t count = words[at] >> 16;
        if (count == 0 || count > words.size() - at) return false;
        // OpEntryPoint: model, function id, then the name as a nul-terminated string.
        if ((words[at] & 0xFFFFu) == OpEntryPoint && count >= 4 && words[at + 1] == model) {
            const char* name = reinterpret_cast<const char*>(&words[at + 3]);
            // An instruction of 5 words leaves 2 for the name, so at most 8 bytes are compared;
            // the nul ends the comparison before any padding.
            if (std::strncmp(name, "main", (count - 3) * 4) == 0) return true;
        }
        at += count;
    }
    return false;
}

}  // namespace

std::string checkSpirv(const std::vector<std::uint8_t>& bytes, ShaderStage stage) {
    if (!isSpirv(bytes)) return "not SPIR-V";
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    if (words[3] > MaxSpirvIdBound) return "id bound " + std::to_string(words[3]) + " is too large";
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
    std::string first;
    tools.SetMessageConsumer([&first](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
        if (first.empty() && message != nullptr) first = message;
    });
    spvtools::ValidatorOptions options;
    options.SetUniversalLimit(spv_validator_limit_max_id_bound, MaxSpirvIdBound);
    if (!tools.Validate(words.data(), words.size(), options)) return first.empty() ? "invalid SPIR-V" : first;
    // A valid module of the other stage passes the validator and is refused here.
    if (!hasMainEntryPoint(words, stage))
        return stage == ShaderStage::Vertex ? "no vertex entry point \"main\"" : "no fragment entry point \"main\"";
    return {};
}

ShaderFault checkShaderPair(const std::vector<std::uint8_t>& vertex, const std::vector<std::uint8_t>& fragment,
                            const PipelineInterface& pipeline) {
    ShaderFault fault{ShaderStage::Vertex, checkSpirv(vertex, ShaderStage::Vertex)};
    if (fault.reason.empty()) fault = {ShaderStage::Fragment, checkSpirv(fragment, ShaderStage::Fragment)};
    if (fault.reason.empty()) fault = checkShaderInterface(vertex, fragment, pipeline);
    return fault;
}

namespace {
bool readShader(const Assets& assets, const std::string& path, std::vector<std::uint8_t>& bytes,
                ReadLimits& limits, std::string* reason) {
    limits.maxBytes = MaxShaderFileBytes;
    std::string error;
    const bool read = assets.get(bytes, path, &error, limits);
    // A missing file gives no reason, as the caller's message already names the path; other errors
    // are added in brackets.
    if (reason) *reason = read || error.empty() || error.rfind("asset not found: ", 0) == 0 ? "" : " (" + error + ")";
    return read;
}
}  // namespace

bool readShaderFile(const Assets& assets, const std::string& path, std::vector<std::uint8_t>& bytes,
                    std::string* reason) {
    ReadLimits limits;
    return readShader(assets, path, bytes, limits, reason);
}

bool readShaderHead(const Assets& assets, const std::string& path, std::vector<std::uint8_t>& bytes, bool& whole,
                    std::string* reason) {
    ReadLimits limits;
    std::uint64_t size = 0;
    limits.headBytes = InlineShaderFileBytes;
    limits.wholeSize = &size;
    const bool read = readShader(assets, path, bytes, limits, reason);
    // A file past the inline size yields only its head, fewer bytes than `size`; a failed read is
    // never whole.
    whole = read && bytes.size() >= size;
    return read;
}

}  // namespace Orvek
