// The script description of a device candidate, read back in script: keys and their
// order, the value kinds (BigInt sizes, unsigned numbers, exact floats, VK_TRUE-only
// booleans), flag names, and driver strings that are not terminated.
#include <gtest/gtest.h>

#include <cstring>

#include "modules/DeviceSelectorDescriptions.hpp"
#include "support/ScriptHarness.hpp"

namespace {

// Builds one Vulkan device candidate full of awkward values and checks how its description reads
// in script. Each test hands a candidate to the fixture, which converts it on the script thread,
// stores it as the global d and returns an expression's result as text. The expected strings
// therefore depend directly on the values set in edgeCandidate, and a change there must be matched
// in both tables. Fields left unset matter too: the tables expect them as zero, false or empty
// text.
Orvek::VulkanDeviceCandidate edgeCandidate() {
    Orvek::VulkanDeviceCandidate c;
    c.id = "vk-device-3-1";
    c.index = 1;
    c.properties.apiVersion = VK_API_VERSION_1_3;
    // The largest 32-bit value must read back as 4294967295; a signed conversion on the way would
    // give -1.
    c.properties.driverVersion = 0xffffffffu;
    c.properties.vendorID = 0x10de;
    // 77 is no named device type, so it exercises the fallback, which the description reports as
    // "other".
    c.properties.deviceType = static_cast<VkPhysicalDeviceType>(77);
    // A driver that fills the whole array and leaves no NUL; what follows it is not text.
    std::memset(c.properties.deviceName, 'N', sizeof(c.properties.deviceName));
    // In VkPhysicalDeviceProperties this array directly follows deviceName, so a read past the 256
    // name characters would pick up an X and make the length exceed 256.
    std::memset(c.properties.pipelineCacheUUID, 'X', sizeof(c.properties.pipelineCacheUUID));
    std::strcpy(c.driverProperties.driverName, "llvmpipe");
    c.driverProperties.driverID = VK_DRIVER_ID_MESA_LLVMPIPE;
    c.driverProperties.conformanceVersion = {1, 3, 255, 0};
    // Bytes 0 to 15 give "000102...0e0f", which shows that each byte takes two lower-case hex
    // digits, with its leading zero kept.
    for (std::uint8_t i = 0; i < VK_UUID_SIZE; ++i) c.idProperties.deviceUUID[i] = i;
    // Only the exact value VK_TRUE counts as true, so this 2 must be read as false although it is
    // non-zero.
    c.features.robustBufferAccess = 2;  // not VK_TRUE
    // The last of the 55 core features, paired with robustBufferAccess as the first, so a table
    // shifted by one entry shows up at either end.
    c.features.inheritedQueries = VK_TRUE;
    c.vulkan13Features.synchronization2 = VK_TRUE;
    c.presentWaitFeatures.presentWait = VK_TRUE;
    c.properties.limits.maxStorageBufferRange = 4294967295u;
    c.properties.limits.minTexelOffset = -8;
    c.properties.limits.maxSamplerLodBias = 15.0f;
    // The nearest float to 0.1 widens to the double 0.10000000149011612, so the expected text
    // proves that the value is neither rounded nor prettified.
    c.properties.limits.timestampPeriod = 0.1f;
    c.properties.limits.pointSizeRange[1] = 64.5f;
    // This limit is a 64-bit VkDeviceSize and arrives as a BigInt, unlike the 32-bit limits, which
    // are plain numbers.
    c.properties.limits.nonCoherentAtomSize = 64;
    c.properties.limits.strictLines = VK_TRUE;
    c.properties.sparseProperties.residencyNonResidentStrict = VK_TRUE;
    c.memoryProperties.memoryHeapCount = 1;
    // Size comes first, then flags: 3 is device-local (1) plus multi-instance (2), and both names
    // are expected.
    c.memoryProperties.memoryHeaps[0] = {268435456, 3};
    c.memoryProperties.memoryTypeCount = 2;
    // Bit 0x40 still shows as 64 in propertyFlags but yields no name, so the name list must be
    // empty, not padded with a placeholder.
    c.memoryProperties.memoryTypes[0] = {0x40, 0};
    c.memoryProperties.memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0};
    VkExtensionProperties extension{};
    std::memset(extension.extensionName, 'E', sizeof(extension.extensionName));
    // Four non-zero bytes right behind the unterminated name, so that an overrun would not happen
    // to stop on a zero here.
    extension.specVersion = 0x58585858;
    c.extensions = {extension};
    // Writes to the copy already in the vector, so the local extension stays unterminated for the
    // push below and the list holds one ordinary name and one of 256 characters.
    std::strcpy(c.extensions[0].extensionName, "VK_KHR_swapchain");
    c.extensions.push_back(extension);
    Orvek::VulkanQueueFamilyCandidate family;
    family.index = 4;
    // 0x23 is 1 + 2 + 0x20: graphics and compute are named, while the third bit appears only in
    // the number 35.
    family.properties.queueFlags = 0x23;
    family.properties.queueCount = 2;
    family.properties.minImageTransferGranularity = {1, 1, 1};
    family.presentationSupport = true;
    c.queueFamilies = {family};
    c.rejections = {{"present-id", "VK_KHR_present_id and its feature are required"}};
    return c;
}

class DeviceDescription : public ::testing::Test {
protected:
    void SetUp() override {
        harness.modules["main.js"] = "export default function () {}";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reads from a
        // harness that did not start.
        ASSERT_TRUE(harness.start());
    }
    // Evaluates `expression` with `d` the description of `candidate`.
    std::string read(const Orvek::VulkanDeviceCandidate& candidate, const std::string& expression) {
        std::string out;
        // The lambda writes to the local out by reference, so it must have finished on the script
        // side before read returns.
        harness.onScript([&](Orvek::Scripting& s) {
            // The description is rebuilt on every read, so a candidate changed between two reads
            // is seen with its new values.
            s.getContext().global().set("d", Orvek::DeviceSelectorDescriptions::candidateToJs(s, candidate));
            // String() turns numbers, booleans and BigInts into comparable text; JSON.stringify
            // would throw on a BigInt, which is why the tables apply it only to parts without one.
            out = s.getContext().eval("String(" + expression + ")", "<test>").toString();
        });
        return out;
    }
    TestSupport::ScriptHarness harness;
};

TEST_F(DeviceDescription, KeysComeInOrderAndNothingElse) {
    const auto c = edgeCandidate();
    EXPECT_EQ(read(c, "Object.keys(d).join()"),
              "id,index,name,type,vendorId,deviceId,apiVersion,driverVersion,driverId,driverName,driverInfo,"
              "conformanceVersion,deviceUuid,driverUuid,pipelineCacheUuid,suitable,rejections,extensions,features,"
              "limits,sparseProperties,memory,queueFamilies");
    // Counts alone would miss swapped keys, so the table also samples positions. Indices are
    // zero-based: 54, 46 and 14 are the last keys of groups with 55, 47 and 15 entries.
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"Object.keys(d.features).join()", "core,vulkan11,vulkan12,vulkan13,presentation"},
        {"[d.features.core, d.features.vulkan11, d.features.vulkan12, d.features.vulkan13, d.limits]"
         ".map(o => Object.keys(o).length).join()",
         "55,12,47,15,106"},
        {"Object.keys(d.features.core)[0] + ' ' + Object.keys(d.features.core)[54]", "robustBufferAccess inheritedQueries"},
        {"Object.keys(d.features.vulkan12)[46]", "subgroupBroadcastDynamicId"},
        {"Object.keys(d.features.vulkan13)[14]", "maintenance4"},
        {"Object.keys(d.limits).slice(0, 2).join()", "maxImageDimension1D,maxImageDimension2D"},
        {"Object.keys(d.limits)[87] + ' ' + Object.keys(d.limits)[88]", "lineWidthGranularity bufferImageGranularity"},
        {"Object.keys(d.limits).slice(-3).join()", "timestampComputeAndGraphics,strictLines,standardSampleLocations"},
        {"Object.keys(d.sparseProperties).length", "5"},
        {"Object.keys(d.memory).join()", "heaps,types"},
        {"Object.keys(d.memory.heaps[0]).join()", "index,size,flags,flagNames"},
        {"Object.keys(d.memory.types[0]).join()", "index,heapIndex,propertyFlags,propertyFlagNames"},
        {"Object.keys(d.queueFamilies[0]).join()",
         "index,queueFlags,queueFlagNames,queueCount,timestampValidBits,presentationSupport,minImageTransferGranularity"},
        {"JSON.stringify(d.conformanceVersion)", R"({"major":1,"minor":3,"subminor":255,"patch":0})"},
        {"JSON.stringify(d.rejections)",
         R"([{"code":"present-id","message":"VK_KHR_present_id and its feature are required"}])"},
    };
    for (const auto& k : cases) EXPECT_EQ(read(c, k.expression), k.expected) << k.expression;
}

TEST_F(DeviceDescription, ValuesKeepTheirKinds) {
    const auto c = edgeCandidate();
    // Where the kind matters the expression includes typeof, because the number 64 and the BigInt
    // 64 print the same once converted to text.
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"typeof d.apiVersion + ' ' + d.apiVersion", "number 4206592"},
        {"d.driverVersion", "4294967295"},
        {"d.type", "other"},
        {"d.name.length + ' ' + d.name.slice(0, 3)", "256 NNN"},
        {"d.driverName + '|' + d.driverInfo + '|'", "llvmpipe||"},
        {"d.driverId", "13"},
        {"d.deviceUuid", "000102030405060708090a0b0c0d0e0f"},
        {"d.driverUuid", "00000000000000000000000000000000"},
        {"d.extensions.length + ' ' + d.extensions[0] + ' ' + d.extensions[1].length", "2 VK_KHR_swapchain 256"},
        {"d.features.core.robustBufferAccess + ' ' + d.features.core.inheritedQueries", "false true"},
        {"d.features.vulkan13.synchronization2 + ' ' + JSON.stringify(d.features.presentation)",
         R"(true {"presentId":false,"presentWait":true})"},
        {"d.limits.maxStorageBufferRange + ' ' + d.limits.minTexelOffset", "4294967295 -8"},
        {"d.limits.maxSamplerLodBias + ' ' + d.limits.timestampPeriod", "15 0.10000000149011612"},
        {"typeof d.limits.nonCoherentAtomSize + ' ' + d.limits.nonCoherentAtomSize", "bigint 64"},
        {"JSON.stringify([d.limits.maxComputeWorkGroupCount, d.limits.pointSizeRange, d.limits.viewportBoundsRange])",
         "[[0,0,0],[0,64.5],[0,0]]"},
        {"d.limits.strictLines + ' ' + d.limits.standardSampleLocations", "true false"},
        {"d.sparseProperties.residencyNonResidentStrict + ' ' + d.sparseProperties.residencyAlignedMipSize",
         "true false"},
        {"typeof d.memory.heaps[0].size + ' ' + d.memory.heaps[0].size", "bigint 268435456"},
        {"d.memory.heaps[0].flags + ' ' + JSON.stringify(d.memory.heaps[0].flagNames)",
         R"(3 ["deviceLocal","multiInstance"])"},
        {"JSON.stringify(d.memory.types.map(t => [t.index, t.propertyFlags, t.propertyFlagNames]))",
         R"([[0,64,[]],[1,6,["hostVisible","hostCoherent"]]])"},
        {"JSON.stringify(d.queueFamilies[0])",
         R"({"index":4,"queueFlags":35,"queueFlagNames":["graphics","compute"],"queueCount":2,)"
         R"("timestampValidBits":0,"presentationSupport":true,)"
         R"("minImageTransferGranularity":{"width":1,"height":1,"depth":1}})"},
    };
    for (const auto& k : cases) EXPECT_EQ(read(c, k.expression), k.expected) << k.expression;
}

TEST_F(DeviceDescription, EmptyListsStayArraysAndCountsAreBounded) {
    // Nothing but the id and the suitable flag is set, so each list has no entries and must still
    // be an array, not null or undefined.
    Orvek::VulkanDeviceCandidate c;
    c.id = "vk-device-1-0";
    c.suitable = true;
    EXPECT_EQ(read(c, "JSON.stringify([d.rejections, d.extensions, d.memory.heaps, d.memory.types, d.queueFamilies])"),
              "[[],[],[],[],[]]");
    // Counts past the fixed arrays, as a broken driver might report, stop at their ends.
    c.memoryProperties.memoryHeapCount = 1000;
    c.memoryProperties.memoryTypeCount = 0xffffffffu;
    // 16 and 32 are VK_MAX_MEMORY_HEAPS and VK_MAX_MEMORY_TYPES, the sizes of the fixed arrays in
    // VkPhysicalDeviceMemoryProperties.
    EXPECT_EQ(read(c, "d.memory.heaps.length + ' ' + d.memory.types.length"), "16 32");
}

}  // namespace
