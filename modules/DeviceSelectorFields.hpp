/*
 * Each list applies a macro supplied by the caller to a run of member names, so one spelling
 * serves both as the C++ member that is read and, through stringizing, as the property key the
 * script sees. A name that the Vulkan struct lacks therefore fails to compile, and adding a name
 * to a list is enough to show it to scripts. The lists add no separators, so the caller's macro
 * must end its own statement. Renaming an entry is not possible without also changing how its key
 * is made, because the two always match.
 */
#pragma once
// Member lists of the Vulkan records a device description shows, in declaration order,
// as X-macros: one list per features record, the sparse properties, and the limits that
// are single numbers (U unsigned, I signed, F float). Only DeviceSelectorDescriptions.cpp
// includes this.
#define SELECTOR_CORE_FEATURES(X) \
    X(robustBufferAccess) X(fullDrawIndexUint32) X(imageCubeArray) X(independentBlend) X(geometryShader) \
    X(tessellationShader) X(sampleRateShading) X(dualSrcBlend) X(logicOp) X(multiDrawIndirect) \
    X(drawIndirectFirstInstance) X(depthClamp) X(depthBiasClamp) X(fillModeNonSolid) X(depthBounds) X(wideLines) \
    X(largePoints) X(alphaToOne) X(multiViewport) X(samplerAnisotropy) X(textureCompressionETC2) \
    X(textureCompressionASTC_LDR) X(textureCompressionBC) X(occlusionQueryPrecise) X(pipelineStatisticsQuery) \
    X(vertexPipelineStoresAndAtomics) X(fragmentStoresAndAtomics) X(shaderTessellationAndGeometryPointSize) \
    X(shaderImageGatherExtended) X(shaderStorageImageExtendedFormats) X(shaderStorageImageMultisample) \
    X(shaderStorageImageReadWithoutFormat) X(shaderStorageImageWriteWithoutFormat) \
    X(shaderUniformBufferArrayDynamicIndexing) X(shaderSampledImageArrayDynamicIndexing) \
    X(shaderStorageBufferArrayDynamicIndexing) X(shaderStorageImageArrayDynamicIndexing) X(shaderClipDistance) \
    X(shaderCullDistance) X(shaderFloat64) X(shaderInt64) X(shaderInt16) X(shaderResourceResidency) \
    X(shaderResourceMinLod) X(sparseBinding) X(sparseResidencyBuffer) X(sparseResidencyImage2D) \
    X(sparseResidencyImage3D) X(sparseResidency2Samples) X(sparseResidency4Samples) X(sparseResidency8Samples) \
    X(sparseResidency16Samples) X(sparseResidencyAliased) X(variableMultisampleRate) X(inheritedQueries)

// The sType and pNext members that open this struct are left out, as they describe the structure
// chain and not a feature. The entries go through vkBool, and VkBool32 is only a typedef of a
// 32-bit unsigned integer, so a count added here by mistake would still compile and show as true
// only when it equals 1.
#define SELECTOR_VULKAN11_FEATURES(X) \
    X(storageBuffer16BitAccess) X(uniformAndStorageBuffer16BitAccess) X(storagePushConstant16) \
    X(storageInputOutput16) X(multiview) X(multiviewGeometryShader) X(multiviewTessellationShader) \
    X(variablePointersStorageBuffer) X(variablePointers) X(protectedMemory) X(samplerYcbcrConversion) \
    X(shaderDrawParameters)

// Grouping follows the struct that holds the member, not the topic: a script finds shaderInt8
// under features.vulkan12 but shaderInt16 under features.core. Do not put a line comment between
// entries; the trailing backslash joins the lines before comments are removed, so the rest of the
// list would vanish into it. The last line must stay without a backslash, or the definition would
// run on into the next line.
#define SELECTOR_VULKAN12_FEATURES(X) \
    X(samplerMirrorClampToEdge) X(drawIndirectCount) X(storageBuffer8BitAccess) \
    X(uniformAndStorageBuffer8BitAccess) X(storagePushConstant8) X(shaderBufferInt64Atomics) \
    X(shaderSharedInt64Atomics) X(shaderFloat16) X(shaderInt8) X(descriptorIndexing) \
    X(shaderInputAttachmentArrayDynamicIndexing) X(shaderUniformTexelBufferArrayDynamicIndexing) \
    X(shaderStorageTexelBufferArrayDynamicIndexing) X(shaderUniformBufferArrayNonUniformIndexing) \
    X(shaderSampledImageArrayNonUniformIndexing) X(shaderStorageBufferArrayNonUniformIndexing) \
    X(shaderStorageImageArrayNonUniformIndexing) X(shaderInputAttachmentArrayNonUniformIndexing) \
    X(shaderUniformTexelBufferArrayNonUniformIndexing) X(shaderStorageTexelBufferArrayNonUniformIndexing) \
    X(descriptorBindingUniformBufferUpdateAfterBind) X(descriptorBindingSampledImageUpdateAfterBind) \
    X(descriptorBindingStorageImageUpdateAfterBind) X(descriptorBindingStorageBufferUpdateAfterBind) \
    X(descriptorBindingUniformTexelBufferUpdateAfterBind) X(descriptorBindingStorageTexelBufferUpdateAfterBind) \
    X(descriptorBindingUpdateUnusedWhilePending) X(descriptorBindingPartiallyBound) \
    X(descriptorBindingVariableDescriptorCount) X(runtimeDescriptorArray) X(samplerFilterMinmax) \
    X(scalarBlockLayout) X(imagelessFramebuffer) X(uniformBufferStandardLayout) X(shaderSubgroupExtendedTypes) \
    X(separateDepthStencilLayouts) X(hostQueryReset) X(timelineSemaphore) X(bufferDeviceAddress) \
    X(bufferDeviceAddressCaptureReplay) X(bufferDeviceAddressMultiDevice) X(vulkanMemoryModel) \
    X(vulkanMemoryModelDeviceScope) X(vulkanMemoryModelAvailabilityVisibilityChains) X(shaderOutputViewportIndex) \
    X(shaderOutputLayer) X(subgroupBroadcastDynamicId)

// As a worked case, X(synchronization2) in featuresToJs becomes b.put(group, "synchronization2",
// b.vkBool(source.synchronization2)); with source being the Vulkan 1.3 record.
// textureCompressionASTC_HDR belongs here, while its LDR counterpart is in the core list.
#define SELECTOR_VULKAN13_FEATURES(X) \
    X(robustImageAccess) X(inlineUniformBlock) X(descriptorBindingInlineUniformBlockUpdateAfterBind) \
    X(pipelineCreationCacheControl) X(privateData) X(shaderDemoteToHelperInvocation) X(shaderTerminateInvocation) \
    X(subgroupSizeControl) X(computeFullSubgroups) X(synchronization2) X(textureCompressionASTC_HDR) \
    X(shaderZeroInitializeWorkgroupMemory) X(dynamicRendering) X(shaderIntegerDotProduct) X(maintenance4)

// These members come from the device properties, not from a features record, and candidateToJs
// shows them under sparseProperties. The sparse features, such as sparseBinding, are in the core
// list and appear under features.core.
#define SELECTOR_SPARSE_PROPERTIES(X) \
    X(residencyStandard2DBlockShape) X(residencyStandard2DMultisampleBlockShape) X(residencyStandard3DBlockShape) \
    X(residencyAlignedMipSize) X(residencyNonResidentStrict)

// The letter must match the member's C type, since a wrong one still compiles through implicit
// conversion. A minTexelOffset of -8 passed through U would read as 4294967288, and a
// timestampPeriod of 52.08 would be cut to 52. Members of 64 bits must stay out as well, because U
// would drop their upper half; limitsToJs writes those by hand, together with the arrays and
// booleans. The sample count entries are bit masks shown as raw numbers, without a list of names:
// support for 1, 2, 4 and 8 samples reads as 15.
#define SELECTOR_SCALAR_LIMITS(U, I, F) \
    U(maxImageDimension1D) U(maxImageDimension2D) U(maxImageDimension3D) U(maxImageDimensionCube) \
    U(maxImageArrayLayers) U(maxTexelBufferElements) U(maxUniformBufferRange) U(maxStorageBufferRange) \
    U(maxPushConstantsSize) U(maxMemoryAllocationCount) U(maxSamplerAllocationCount) U(maxBoundDescriptorSets) \
    U(maxPerStageDescriptorSamplers) U(maxPerStageDescriptorUniformBuffers) U(maxPerStageDescriptorStorageBuffers) \
    U(maxPerStageDescriptorSampledImages) U(maxPerStageDescriptorStorageImages) \
    U(maxPerStageDescriptorInputAttachments) U(maxPerStageResources) U(maxDescriptorSetSamplers) \
    U(maxDescriptorSetUniformBuffers) U(maxDescriptorSetUniformBuffersDynamic) U(maxDescriptorSetStorageBuffers) \
    U(maxDescriptorSetStorageBuffersDynamic) U(maxDescriptorSetSampledImages) U(maxDescriptorSetStorageImages) \
    U(maxDescriptorSetInputAttachments) U(maxVertexInputAttributes) U(maxVertexInputBindings) \
    U(maxVertexInputAttributeOffset) U(maxVertexInputBindingStride) U(maxVertexOutputComponents) \
    U(maxTessellationGenerationLevel) U(maxTessellationPatchSize) \
    U(maxTessellationControlPerVertexInputComponents) U(maxTessellationControlPerVertexOutputComponents) \
    U(maxTessellationControlPerPatchOutputComponents) U(maxTessellationControlTotalOutputComponents) \
    U(maxTessellationEvaluationInputComponents) U(maxTessellationEvaluationOutputComponents) \
    U(maxGeometryShaderInvocations) U(maxGeometryInputComponents) U(maxGeometryOutputComponents) \
    U(maxGeometryOutputVertices) U(maxGeometryTotalOutputComponents) U(maxFragmentInputComponents) \
    U(maxFragmentOutputAttachments) U(maxFragmentDualSrcAttachments) U(maxFragmentCombinedOutputResources) \
    U(maxComputeSharedMemorySize) U(maxComputeWorkGroupInvocations) U(subPixelPrecisionBits) \
    U(subTexelPrecisionBits) U(mipmapPrecisionBits) U(maxDrawIndexedIndexValue) U(maxDrawIndirectCount) \
    F(maxSamplerLodBias) F(maxSamplerAnisotropy) U(maxViewports) U(viewportSubPixelBits) I(minTexelOffset) \
    U(maxTexelOffset) I(minTexelGatherOffset) U(maxTexelGatherOffset) F(minInterpolationOffset) \
    F(maxInterpolationOffset) U(subPixelInterpolationOffsetBits) U(maxFramebufferWidth) U(maxFramebufferHeight) \
    U(maxFramebufferLayers) U(framebufferColorSampleCounts) U(framebufferDepthSampleCounts) \
    U(framebufferStencilSampleCounts) U(framebufferNoAttachmentsSampleCounts) U(maxColorAttachments) \
    U(sampledImageColorSampleCounts) U(sampledImageIntegerSampleCounts) U(sampledImageDepthSampleCounts) \
    U(sampledImageStencilSampleCounts) U(storageImageSampleCounts) U(maxSampleMaskWords) F(timestampPeriod) \
    U(maxClipDistances) U(maxCullDistances) U(maxCombinedClipAndCullDistances) U(discreteQueuePriorities) \
    F(pointSizeGranularity) F(lineWidthGranularity)
