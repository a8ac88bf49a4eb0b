/*
 * Turns one device candidate into a tree of fresh script objects. candidateToJs fills the top
 * object and nests the results of featuresToJs, limitsToJs and the file-local helpers, all made in
 * the same engine context. A child is built completely and then moved into its parent, so
 * ownership travels upward until the returned value holds the whole tree. Long runs of members
 * come from the X-macro lists, while fields that need another conversion are written by hand. The
 * form of a number follows its C type: 32-bit counts become plain numbers, 64-bit sizes become
 * BigInts and VkBool32 becomes a boolean.
 */
#include "modules/DeviceSelectorDescriptions.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "modules/DeviceSelectorFields.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek::DeviceSelectorDescriptions {
namespace {

// Building blocks over the raw engine calls. Every value made here is handed straight to
// a store that takes it over, so nothing is left to release when a store fails.
class Builder {
public:
    // Keeps a borrowed context pointer and takes no reference on it, so a Builder must not outlive
    // the call that made it.
    explicit Builder(JSContext* ctx) : ctx(ctx) {}

    // Containers come back wrapped, unlike the raw scalars below, because they stay alive across
    // many stores before they are moved into a parent themselves.
    qjs::Value object() const { return qjs::Value(ctx, qjs::detail::checked(ctx, JS_NewObject(ctx))); }
    qjs::Value array() const { return qjs::Value(ctx, qjs::detail::checked(ctx, JS_NewArray(ctx))); }

    // The scalar makers return raw values that nobody owns yet; each result has to go into exactly
    // one put or element call.
    JSValue u32(std::uint32_t value) const { return JS_NewUint32(ctx, value); }
    JSValue i32(std::int32_t value) const { return JS_NewInt32(ctx, value); }
    // Widened exactly; whole values that fit 32 signed bits come out as integers.
    JSValue f32(float value) const { return JS_NewFloat64(ctx, static_cast<double>(value)); }
    // A BigInt keeps all 64 bits, where a double is exact only up to 2^53. A heap of 8 GiB reads
    // as 8589934592n in the script, which cannot mix it with plain numbers in arithmetic, and
    // JSON.stringify throws on it unless told how to convert it.
    JSValue size(std::uint64_t value) const { return JS_NewBigUint64(ctx, value); }
    // Compares with VK_TRUE instead of testing for non-zero, so a value such as 2 comes out as
    // false.
    JSValue vkBool(VkBool32 value) const { return JS_NewBool(ctx, value == VK_TRUE); }
    JSValue flag(bool value) const { return JS_NewBool(ctx, value); }
    JSValue text(const std::string& value) const { return JS_NewStringLen(ctx, value.data(), value.size()); }
    // A fixed character array from the driver: up to its first NUL, and never past its end
    // when the driver left none.
    template <std::size_t N>
    JSValue fixed(const char (&chars)[N]) const {
        // N is deduced from the field itself, for example 256 for deviceName, so the bound follows
        // the Vulkan struct without being passed by hand.
        return JS_NewStringLen(ctx, chars, strnlen(chars, N));
    }
    // The parameter is a reference to an array of exactly VK_UUID_SIZE bytes, so a field of
    // another length, such as the 8-byte device LUID, does not compile here.
    JSValue uuid(const std::uint8_t (&bytes)[VK_UUID_SIZE]) const { return text(vulkanUuidHex(bytes, VK_UUID_SIZE)); }
    // Gives up the wrapper's reference because put and element consume the raw value. Passing
    // raw() instead would leave two owners for one reference, and it would be released twice.
    JSValue take(qjs::Value value) const { return value.release(); }

    // A named property: failure (the value could not be made, or the store was refused)
    // ends the build.
    void put(const qjs::Value& target, const char* key, JSValue value) const {
        // A maker that fails returns the exception marker in place of a value. It has to be caught
        // before the store, or the marker would become the property's value while the exception
        // stayed pending.
        if (JS_IsException(value)) qjs::detail::throwPending(ctx);
        if (JS_SetPropertyStr(ctx, target.raw(), key, value) < 0) qjs::detail::throwPending(ctx);
    }
    // An array element: a failure leaves the element out and the build goes on.
    void element(const qjs::Value& target, std::uint32_t index, JSValue value) const {
        // Fetching the exception also clears it from the context, so it cannot surface in a later
        // engine call. The index is not reused: if element 1 of 3 fails, elements 0 and 2 keep
        // their places and the array has a hole. Only the element's own value and store are
        // forgiven; when a put inside an entry object throws, control has left the loop before
        // element is reached.
        if (JS_IsException(value)) {
            JS_FreeValue(ctx, JS_GetException(ctx));
            return;
        }
        if (JS_SetPropertyUint32(ctx, target.raw(), index, value) < 0) JS_FreeValue(ctx, JS_GetException(ctx));
    }
    // An empty list gives an empty array, so scripts can read its length without checking for a
    // missing property.
    qjs::Value texts(const std::vector<std::string>& list) const {
        qjs::Value out = array();
        for (std::uint32_t i = 0; i < list.size(); ++i) element(out, i, text(list[i]));
        return out;
    }

    // Readable from outside because candidateToJs makes one string with the engine call directly.
    JSContext* ctx;
};

// One row of a flag table: a single-bit mask and the name scripts see for it.
struct FlagName {
    std::uint32_t bit;
    const char* name;
};
// The tables are kept apart because the same bit differs by record: 0x2 is multiInstance on a heap
// but hostVisible on a memory type.
constexpr FlagName HeapFlags[] = {{0x1, "deviceLocal"}, {0x2, "multiInstance"}};
constexpr FlagName MemoryFlags[] = {{0x1, "deviceLocal"},  {0x2, "hostVisible"},      {0x4, "hostCoherent"},
                                    {0x8, "hostCached"},   {0x10, "lazilyAllocated"}, {0x20, "protected"}};
constexpr FlagName QueueFlags[] = {
    {0x1, "graphics"}, {0x2, "compute"}, {0x4, "transfer"}, {0x8, "sparseBinding"}, {0x10, "protected"}};

// Names of the set bits the table lists, in ascending bit order; other bits add nothing.
template <std::size_t N>
qjs::Value flagNames(const Builder& b, std::uint32_t flags, const FlagName (&table)[N]) {
    // With MemoryFlags, 0x6 gives hostVisible and hostCoherent, and 0x46 gives the same two names
    // because no row lists 0x40. Callers therefore store the raw number beside the names, so
    // unlisted bits still reach the script.
    std::vector<std::string> names;
    for (const FlagName& entry : table) {
        if (flags & entry.bit) names.emplace_back(entry.name);
    }
    return b.texts(names);
}

// Taking the array by reference keeps its length in the type: three elements for
// maxComputeWorkGroupCount, two for maxViewportDimensions.
template <std::size_t N>
qjs::Value u32Array(const Builder& b, const std::uint32_t (&values)[N]) {
    qjs::Value out = b.array();
    for (std::uint32_t i = 0; i < N; ++i) b.element(out, i, b.u32(values[i]));
    return out;
}

// Same scheme for ranges held as two floats, such as pointSizeRange.
template <std::size_t N>
qjs::Value f32Array(const Builder& b, const float (&values)[N]) {
    qjs::Value out = b.array();
    for (std::uint32_t i = 0; i < N; ++i) b.element(out, i, b.f32(values[i]));
    return out;
}

qjs::Value memoryToJs(const Builder& b, const VkPhysicalDeviceMemoryProperties& memory) {
    qjs::Value heaps = b.array();
    // The count comes from the driver and indexes a fixed array, so it is capped at the array's
    // length; a larger count would read past the struct.
    const std::uint32_t heapCount = std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
    for (std::uint32_t i = 0; i < heapCount; ++i) {
        const VkMemoryHeap& heap = memory.memoryHeaps[i];
        qjs::Value entry = b.object();
        b.put(entry, "index", b.u32(i));
        b.put(entry, "size", b.size(heap.size));
        b.put(entry, "flags", b.u32(heap.flags));
        b.put(entry, "flagNames", b.take(flagNames(b, heap.flags, HeapFlags)));
        b.element(heaps, i, b.take(std::move(entry)));
    }
    qjs::Value types = b.array();
    const std::uint32_t typeCount = std::min<std::uint32_t>(memory.memoryTypeCount, VK_MAX_MEMORY_TYPES);
    for (std::uint32_t i = 0; i < typeCount; ++i) {
        const VkMemoryType& type = memory.memoryTypes[i];
        qjs::Value entry = b.object();
        b.put(entry, "index", b.u32(i));
        // Refers to the index property of an entry in heaps, which is how a script finds the size
        // behind a memory type.
        b.put(entry, "heapIndex", b.u32(type.heapIndex));
        b.put(entry, "propertyFlags", b.u32(type.propertyFlags));
        b.put(entry, "propertyFlagNames", b.take(flagNames(b, type.propertyFlags, MemoryFlags)));
        b.element(types, i, b.take(std::move(entry)));
    }
    qjs::Value out = b.object();
    b.put(out, "heaps", b.take(std::move(heaps)));
    b.put(out, "types", b.take(std::move(types)));
    return out;
}

qjs::Value queueFamiliesToJs(const Builder& b, const std::vector<VulkanQueueFamilyCandidate>& families) {
    qjs::Value out = b.array();
    for (std::uint32_t i = 0; i < families.size(); ++i) {
        const VulkanQueueFamilyCandidate& family = families[i];
        const VkQueueFamilyProperties& properties = family.properties;
        qjs::Value entry = b.object();
        // Taken from the record and not from the loop position, so scripts should use this
        // property, not the array position, to identify a family.
        b.put(entry, "index", b.u32(family.index));
        b.put(entry, "queueFlags", b.u32(properties.queueFlags));
        b.put(entry, "queueFlagNames", b.take(flagNames(b, properties.queueFlags, QueueFlags)));
        b.put(entry, "queueCount", b.u32(properties.queueCount));
        b.put(entry, "timestampValidBits", b.u32(properties.timestampValidBits));
        b.put(entry, "presentationSupport", b.flag(family.presentationSupport));
        qjs::Value granularity = b.object();
        b.put(granularity, "width", b.u32(properties.minImageTransferGranularity.width));
        b.put(granularity, "height", b.u32(properties.minImageTransferGranularity.height));
        b.put(granularity, "depth", b.u32(properties.minImageTransferGranularity.depth));
        b.put(entry, "minImageTransferGranularity", b.take(std::move(granularity)));
        b.element(out, i, b.take(std::move(entry)));
    }
    return out;
}

}  // namespace

qjs::Value featuresToJs(Scripting& scripting, const VulkanDeviceCandidate& candidate) {
    const Builder b(scripting.getJSContext());
    qjs::Value out = b.object();
// Expects two locals at the point of use: source, the record read, and group, the object filled.
// Each block below declares its own pair, which lets one macro serve four record types. The
// semicolon is part of the macro, so the lists expand to complete statements.
#define SELECTOR_PUT_FEATURE(member) b.put(group, #member, b.vkBool(source.member));
    {
        const VkPhysicalDeviceFeatures& source = candidate.features;
        qjs::Value group = b.object();
        SELECTOR_CORE_FEATURES(SELECTOR_PUT_FEATURE)
        b.put(out, "core", b.take(std::move(group)));
    }
    {
        const VkPhysicalDeviceVulkan11Features& source = candidate.vulkan11Features;
        qjs::Value group = b.object();
        SELECTOR_VULKAN11_FEATURES(SELECTOR_PUT_FEATURE)
        b.put(out, "vulkan11", b.take(std::move(group)));
    }
    {
        const VkPhysicalDeviceVulkan12Features& source = candidate.vulkan12Features;
        qjs::Value group = b.object();
        SELECTOR_VULKAN12_FEATURES(SELECTOR_PUT_FEATURE)
        b.put(out, "vulkan12", b.take(std::move(group)));
    }
    {
        const VkPhysicalDeviceVulkan13Features& source = candidate.vulkan13Features;
        qjs::Value group = b.object();
        SELECTOR_VULKAN13_FEATURES(SELECTOR_PUT_FEATURE)
        b.put(out, "vulkan13", b.take(std::move(group)));
    }
#undef SELECTOR_PUT_FEATURE
    // These two flags live in separate extension structs with one feature each, so they are
    // gathered by hand into one group.
    qjs::Value presentation = b.object();
    b.put(presentation, "presentId", b.vkBool(candidate.presentIdFeatures.presentId));
    b.put(presentation, "presentWait", b.vkBool(candidate.presentWaitFeatures.presentWait));
    b.put(out, "presentation", b.take(std::move(presentation)));
    return out;
}

qjs::Value limitsToJs(Scripting& scripting, const VkPhysicalDeviceLimits& limits) {
    const Builder b(scripting.getJSContext());
    qjs::Value out = b.object();
// Unlike the feature macro, these write straight into out, so scalar limits sit beside the
// hand-written ones without a subgroup.
#define SELECTOR_PUT_U(member) b.put(out, #member, b.u32(limits.member));
#define SELECTOR_PUT_I(member) b.put(out, #member, b.i32(limits.member));
#define SELECTOR_PUT_F(member) b.put(out, #member, b.f32(limits.member));
    SELECTOR_SCALAR_LIMITS(SELECTOR_PUT_U, SELECTOR_PUT_I, SELECTOR_PUT_F)
#undef SELECTOR_PUT_U
#undef SELECTOR_PUT_I
#undef SELECTOR_PUT_F
    b.put(out, "bufferImageGranularity", b.size(limits.bufferImageGranularity));
    b.put(out, "sparseAddressSpaceSize", b.size(limits.sparseAddressSpaceSize));
    // A size_t in the Vulkan struct, widened to 64 bits so that it reaches scripts as a BigInt
    // like the sizes around it.
    b.put(out, "minMemoryMapAlignment", b.size(limits.minMemoryMapAlignment));
    b.put(out, "minTexelBufferOffsetAlignment", b.size(limits.minTexelBufferOffsetAlignment));
    b.put(out, "minUniformBufferOffsetAlignment", b.size(limits.minUniformBufferOffsetAlignment));
    b.put(out, "minStorageBufferOffsetAlignment", b.size(limits.minStorageBufferOffsetAlignment));
    b.put(out, "optimalBufferCopyOffsetAlignment", b.size(limits.optimalBufferCopyOffsetAlignment));
    b.put(out, "optimalBufferCopyRowPitchAlignment", b.size(limits.optimalBufferCopyRowPitchAlignment));
    b.put(out, "nonCoherentAtomSize", b.size(limits.nonCoherentAtomSize));
    b.put(out, "maxComputeWorkGroupCount", b.take(u32Array(b, limits.maxComputeWorkGroupCount)));
    b.put(out, "maxComputeWorkGroupSize", b.take(u32Array(b, limits.maxComputeWorkGroupSize)));
    b.put(out, "maxViewportDimensions", b.take(u32Array(b, limits.maxViewportDimensions)));
    b.put(out, "viewportBoundsRange", b.take(f32Array(b, limits.viewportBoundsRange)));
    b.put(out, "pointSizeRange", b.take(f32Array(b, limits.pointSizeRange)));
    b.put(out, "lineWidthRange", b.take(f32Array(b, limits.lineWidthRange)));
    b.put(out, "timestampComputeAndGraphics", b.vkBool(limits.timestampComputeAndGraphics));
    b.put(out, "strictLines", b.vkBool(limits.strictLines));
    b.put(out, "standardSampleLocations", b.vkBool(limits.standardSampleLocations));
    return out;
}

qjs::Value candidateToJs(Scripting& scripting, const VulkanDeviceCandidate& candidate) {
    const Builder b(scripting.getJSContext());
    const VkPhysicalDeviceProperties& properties = candidate.properties;
    const VkPhysicalDeviceDriverProperties& driver = candidate.driverProperties;
    qjs::Value out = b.object();
    // A selector answers with this string, so it must identify the candidate among those in the
    // request.
    b.put(out, "id", b.text(candidate.id));
    b.put(out, "index", b.u32(candidate.index));
    b.put(out, "name", b.fixed(properties.deviceName));
    b.put(out, "type", JS_NewString(b.ctx, vulkanDeviceTypeName(properties.deviceType)));
    b.put(out, "vendorId", b.u32(properties.vendorID));
    b.put(out, "deviceId", b.u32(properties.deviceID));
    // The packed Vulkan number, not decoded: version 1.3.0 arrives as 4206592, which is (1 << 22)
    // + (3 << 12).
    b.put(out, "apiVersion", b.u32(properties.apiVersion));
    b.put(out, "driverVersion", b.u32(properties.driverVersion));
    b.put(out, "driverId", b.u32(static_cast<std::uint32_t>(driver.driverID)));
    b.put(out, "driverName", b.fixed(driver.driverName));
    b.put(out, "driverInfo", b.fixed(driver.driverInfo));
    qjs::Value conformance = b.object();
    b.put(conformance, "major", b.u32(driver.conformanceVersion.major));
    b.put(conformance, "minor", b.u32(driver.conformanceVersion.minor));
    b.put(conformance, "subminor", b.u32(driver.conformanceVersion.subminor));
    b.put(conformance, "patch", b.u32(driver.conformanceVersion.patch));
    b.put(out, "conformanceVersion", b.take(std::move(conformance)));
    b.put(out, "deviceUuid", b.uuid(candidate.idProperties.deviceUUID));
    b.put(out, "driverUuid", b.uuid(candidate.idProperties.driverUUID));
    b.put(out, "pipelineCacheUuid", b.uuid(properties.pipelineCacheUUID));
    b.put(out, "suitable", b.flag(candidate.suitable));
    // Filled whatever suitable says; without rejections the script gets an empty array.
    qjs::Value rejections = b.array();
    for (std::uint32_t i = 0; i < candidate.rejections.size(); ++i) {
        qjs::Value entry = b.object();
        b.put(entry, "code", b.text(candidate.rejections[i].code));
        b.put(entry, "message", b.text(candidate.rejections[i].message));
        b.element(rejections, i, b.take(std::move(entry)));
    }
    b.put(out, "rejections", b.take(std::move(rejections)));
    std::vector<std::string> extensions;
    extensions.reserve(candidate.extensions.size());
    for (const VkExtensionProperties& extension : candidate.extensions) {
        // The length is bounded as in fixed, in case a name has no NUL. Only the name is kept; the
        // extension's spec version is not shown.
        extensions.emplace_back(extension.extensionName, strnlen(extension.extensionName, VK_MAX_EXTENSION_NAME_SIZE));
    }
    b.put(out, "extensions", b.take(b.texts(extensions)));
    b.put(out, "features", b.take(featuresToJs(scripting, candidate)));
    b.put(out, "limits", b.take(limitsToJs(scripting, properties.limits)));
    qjs::Value sparse = b.object();
    {
        const VkPhysicalDeviceSparseProperties& source = properties.sparseProperties;
        // An alias that gives sparse the name the macro writes to.
        qjs::Value& group = sparse;
#define SELECTOR_PUT_SPARSE(member) b.put(group, #member, b.vkBool(source.member));
        SELECTOR_SPARSE_PROPERTIES(SELECTOR_PUT_SPARSE)
#undef SELECTOR_PUT_SPARSE
    }
    b.put(out, "sparseProperties", b.take(std::move(sparse)));
    b.put(out, "memory", b.take(memoryToJs(b, candidate.memoryProperties)));
    b.put(out, "queueFamilies", b.take(queueFamiliesToJs(b, candidate.queueFamilies)));
    return out;
}

}  // namespace Orvek::DeviceSelectorDescriptions
