/*
 * Lets shader files replace the embedded modules, with the embedded ones as the fallback.
 * `readOnce` looks for the files a single time: one that its first read returns whole is checked
 * on the spot, and a longer one goes to a queue job whose result `collect` stores. `createModule`
 * uses the bytes held at that moment, so a module made before `collect` returns true has to be
 * created again to show the late file.
 */
#include "renderer/BuiltInShaderFiles.hpp"

#include <cstring>
#include <iostream>
#include <utility>

#include "core/TextEscape.hpp"
#include "renderer/EmbeddedShaders.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/SpirvCheck.hpp"

namespace Orvek {
namespace {

struct Source {
    const char* path;
    EmbeddedShaders::Module (*builtIn)();
    ShaderStage stage;
};

// The order must follow the `Shader` values, because `createModule` uses one index for both this
// table and `files`.
constexpr Source Sources[BuiltInShaderFiles::Count] = {
    {"/rom/shaders/vertex.spv", EmbeddedShaders::vertex, ShaderStage::Vertex},
    {"/rom/shaders/fragment.spv", EmbeddedShaders::fragment, ShaderStage::Fragment},
    {"/rom/shaders/mask_fragment.spv", EmbeddedShaders::maskFragment, ShaderStage::Fragment},
};

std::string refusal(const char* path, const std::string& fault) {
    return "[renderer] Invalid shader " + shortenedForMessage(path) + " (the built-in one is used): " + fault;
}

}  // namespace

// An empty string means the file is accepted. The module is first checked alone, then against the
// embedded module of the opposite stage, so the answer depends on this file only and not on which
// other files have arrived.
std::string builtInReplacementFault(const std::vector<std::uint8_t>& bytes, ShaderStage stage) {
    std::string fault = checkSpirv(bytes, stage);
    if (!fault.empty()) return fault;
    const bool vertex = stage == ShaderStage::Vertex;
    const EmbeddedShaders::Module partner = vertex ? EmbeddedShaders::fragment() : EmbeddedShaders::vertex();
    const auto* first = reinterpret_cast<const std::uint8_t*>(partner.words);
    const std::vector<std::uint8_t> other(first, first + partner.bytes);
    // The vertex module goes first whichever of the two is the replacement.
    return checkShaderInterface(vertex ? bytes : other, vertex ? other : bytes, PipelineInterface::scene()).reason;
}

void BuiltInShaderFiles::readOnce() {
    // `read` is set even when `assets` is null, so later calls do not look again.
    if (std::exchange(read, true) || assets == nullptr) return;
    for (std::size_t i = 0; i < Count; ++i) {
        File& file = files[i];
        const Source& source = Sources[i];
        bool whole = false;
        std::string reason;
        std::vector<std::uint8_t> head;
        if (!readShaderHead(*assets, source.path, head, whole, &reason)) {
            // A file that is there but cannot be read still replaces the default pair's look.
            file.present = !reason.empty();
            if (file.present) std::cerr << refusal(source.path, "the file could not be read" + reason) << std::endl;
            continue;
        }
        // Stays true even if the content is refused below: it records that a file was found, not
        // that it is in use.
        file.present = true;
        if (whole) {
            if (const std::string fault = builtInReplacementFault(head, source.stage); !fault.empty())
                std::cerr << refusal(source.path, fault) << std::endl;
            else
                file.bytes = std::move(head);
            continue;
        }
        // The queue is created only when some file needs it.
        if (!reader) reader = std::make_unique<ImageDecodeQueue>();
        const Assets& tree = *assets;
        // The job refers to the asset tree, which must therefore outlive it, but copies `source`.
        // It does not touch `files`: bytes and messages travel in `result`, and `collect` applies
        // them on its caller's side.
        file.job = reader->submit([&tree, source](ImageDecodeQueue::Result& result, const std::function<bool()>&) {
            std::vector<std::uint8_t> bytes;
            std::string reason;
            if (!readShaderFile(tree, source.path, bytes, &reason)) {
                result.readError = refusal(source.path, "the file could not be read" + reason);
            } else if (const std::string fault = builtInReplacementFault(bytes, source.stage); !fault.empty()) {
                result.readError = refusal(source.path, fault);
            } else {
                result.files.push_back(std::move(bytes));
            }
        });
    }
}

VkShaderModule BuiltInShaderFiles::createModule(VkDevice device, Shader shader) {
    readOnce();
    const std::vector<std::uint8_t>& bytes = files[shader].bytes;
    if (!bytes.empty()) {
        // Copied into 32-bit words because module creation takes a word pointer, while the file is
        // held as bytes.
        std::vector<std::uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        // A null module falls through to the embedded one, so a file refused at this stage does
        // not leave the caller without a shader.
        if (VkShaderModule module = createShaderModule(device, words.data(), bytes.size())) return module;
    }
    const EmbeddedShaders::Module builtIn = Sources[shader].builtIn();
    return createShaderModule(device, builtIn.words, builtIn.bytes);
}

bool BuiltInShaderFiles::replacesDefaultPair() {
    readOnce();
    // The mask fragment file has no say here.
    return files[Vertex].present || files[Fragment].present;
}

bool BuiltInShaderFiles::collect() {
    if (!reader || pendingCount() == 0) return false;
    bool arrived = false;
    for (ImageDecodeQueue::Result& result : reader->takeFinished()) {
        for (File& file : files) {
            // Job 0 means nothing is awaited, so such entries must not match a result.
            if (file.job != result.job || file.job == 0) continue;
            // Cleared before the outcome is examined, so a failed read stops counting as pending
            // too.
            file.job = 0;
            if (!result.readError.empty()) {
                std::cerr << result.readError << std::endl;
            } else if (result.files.size() == 1) {
                file.bytes = std::move(result.files[0]);
                // Only usable bytes count as an arrival; after a failure the embedded shader stays
                // and nothing needs rebuilding.
                arrived = true;
            }
        }
    }
    return arrived;
}

std::size_t BuiltInShaderFiles::pendingCount() const {
    std::size_t pending = 0;
    for (const File& file : files) pending += file.job != 0 ? 1 : 0;
    return pending;
}

}  // namespace Orvek
