// GPU particles on the software driver: the shader functions against a CPU reference, bursts
// drawn inside their shape, ageing out, no work while nothing is alive, drawing across a
// resize and a new render pass, textures in the atlas (white while a large one decodes), and
// the back end's limits.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <glm/gtc/matrix_transform.hpp>

#include "renderables/ParticleEmitter.hpp"
#include "renderer/support/ResultsHeld.hpp"
#include "renderer/ImageDecode.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanMemory.hpp"
#include "renderer/VulkanParticleBackend.hpp"
#include "renderer/support/PixelProbes.hpp"
#include "renderer/support/RendererInternals.hpp"
#include "support/ZipFixture.hpp"

namespace {

using Orvek::VulkanParticleBackend;
using VulkanTest::Pixels;

// CPU reference of the particle programs' shared functions (particle_common.glsl).
namespace Reference {

std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}
float random01(std::uint32_t seed, std::uint32_t sequence, std::uint32_t lane) {
    return static_cast<float>(hash(seed ^ hash(sequence + lane * 0x9E3779B9u))) * (1.0f / 4294967296.0f);
}
float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
float curve(const glm::vec4& times, const glm::vec4& values, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    if (t <= times[0]) return values[0];
    for (int k = 1; k < 4; ++k)
        if (t <= times[k]) {
            const float u = std::clamp((t - times[k - 1]) / std::max(times[k] - times[k - 1], 1e-6f), 0.0f, 1.0f);
            return mix(values[k - 1], values[k], u);
        }
    return values[3];
}
float noiseGrid(int x, int y, std::uint32_t seed) {
    const std::uint32_t h =
        hash(seed ^ (static_cast<std::uint32_t>(x) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(y) * 0xD8163841u));
    return static_cast<float>(h) * (1.0f / 2147483648.0f) - 1.0f;
}
float valueNoise(glm::vec2 p, std::uint32_t seed) {
    const glm::vec2 cell(std::floor(p.x), std::floor(p.y));
    glm::vec2 f = p - cell;
    f = f * f * (3.0f - 2.0f * f);
    const int x = static_cast<int>(cell.x);
    const int y = static_cast<int>(cell.y);
    return mix(mix(noiseGrid(x, y, seed), noiseGrid(x + 1, y, seed), f.x),
               mix(noiseGrid(x, y + 1, seed), noiseGrid(x + 1, y + 1, seed), f.x), f.y);
}
float fractalNoise(glm::vec2 p, std::uint32_t seed, std::uint32_t octaves) {
    float sum = 0.0f, amplitudes = 0.0f, amplitude = 0.5f, scale = 1.0f;
    for (std::uint32_t o = 0; o < 4 && o < octaves; ++o) {
        sum += valueNoise(p * scale, seed + o * 1013u) * amplitude;
        amplitudes += amplitude;
        amplitude *= 0.5f;
        scale *= 2.0f;
    }
    return amplitudes > 0.0f ? sum / amplitudes : 0.0f;
}

}  // namespace Reference

struct FunctionInput {
    glm::u32vec4 words;
    glm::vec4 times;
    glm::vec4 values;
    glm::vec4 point;
    glm::u32vec4 noise;
};
struct FunctionOutput {
    glm::u32vec4 words;
    glm::vec4 values;
    glm::vec4 more;
};

class ParticlesTest : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        writeFiles();
        open();
        renderer->set_clear_color(0.0f, 0.0f, 1.0f, 1.0f);
        ASSERT_NE(backend(), nullptr) << "the renderer runs the GPU particle back end";
    }
    // Files of the mounted folder, written before it is mounted.
    virtual void writeFiles() {}
    VulkanParticleBackend* backend() { return dynamic_cast<VulkanParticleBackend*>(internals(*renderer).particleBackend.get()); }

    // One frame at `time` with the emitter submitted, as the frame loop does.
    void submit(const Orvek::ParticleEmitter& emitter, const glm::mat4& world, double time) {
        renderer->set_shader_time(static_cast<float>(time));
        renderer->setParticleWorldToNdc(renderer->getLogicalToNDCTransform(), Point(0.0f, 0.0f));
        renderer->submitParticleEmitter(emitter.snapshot(world));
    }
    void frame(const Orvek::ParticleEmitter& emitter, const glm::mat4& world, double time) {
        submit(emitter, world, time);
        ASSERT_TRUE(renderer->render().ok());
    }
    Pixels captureAt(const Orvek::ParticleEmitter& emitter, const glm::mat4& world, double time) {
        // The capture's first frame is not preceded by its callback.
        submit(emitter, world, time);
        return capture([&] { submit(emitter, world, time); });
    }

    static bool isParticle(const std::array<int, 4>& p) { return p[0] > 100 && p[2] < 200; }
    // Particle pixels inside and outside the logical rectangle from `low` to `high`, mapped
    // to pixels the way the renderer maps it, widened by `slack` pixels.
    std::pair<int, int> countParticles(const Pixels& pixels, glm::vec2 low, glm::vec2 high, int slack = 1) {
        const glm::mat4 toNdc = renderer->getLogicalToNDCTransform();
        const auto toPixel = [&](glm::vec2 p) {
            const glm::vec4 ndc = toNdc * glm::vec4(p, 0.0f, 1.0f);
            return glm::vec2((ndc.x + 1.0f) * 0.5f * pixels.width, (ndc.y + 1.0f) * 0.5f * pixels.height);
        };
        const glm::vec2 a = toPixel(low), b = toPixel(high);
        const float x0 = std::min(a.x, b.x) - slack, x1 = std::max(a.x, b.x) + slack;
        const float y0 = std::min(a.y, b.y) - slack, y1 = std::max(a.y, b.y) + slack;
        int inside = 0, outside = 0;
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x) {
                if (!isParticle(pixels.at(x, y))) continue;
                const float cx = x + 0.5f, cy = y + 0.5f;
                (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1 ? inside : outside)++;
            }
        return {inside, outside};
    }
    int countAll(const Pixels& pixels) { return countParticles(pixels, {-1e6f, -1e6f}, {1e6f, 1e6f}).first; }

    static Orvek::ParticleEmitterConfig redBox(float lifetime, float speed) {
        Orvek::ParticleEmitterConfig config;
        config.shape.type = 2;
        config.shape.size = glm::vec2(40.0f, 30.0f);
        config.lifetime = glm::vec2(lifetime);
        config.speed = glm::vec2(speed);
        config.coneAngle = Orvek::ParticleTwoPi;
        config.startSize = config.endSize = glm::vec2(2.0f);
        config.startColourMin = config.startColourMax = glm::vec4(1, 0, 0, 1);
        config.endColourMin = config.endColourMax = glm::vec4(1, 0, 0, 1);
        return config;
    }

    const glm::mat4 centre = glm::translate(glm::mat4(1.0f), glm::vec3(100.0f, 75.0f, 0.0f));
    // The emitter's 40 x 30 box around (100, 75), widened by half a particle.
    const glm::vec2 Box0{79.0f, 59.0f};
    const glm::vec2 Box1{121.0f, 91.0f};
};

TEST_F(ParticlesTest, ShaderFunctionsAgreeWithTheCpuReference) {
    // Rows: hash inputs at the edges of the range, random lanes, curves with repeated and
    // out-of-order times, t outside 0..1, noise points on and across cell edges, 0 to 5 octaves.
    std::vector<FunctionInput> rows;
    const std::uint32_t words[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 123456789u, 0x9E3779B9u};
    const glm::vec4 times[] = {{0, 0.25f, 0.5f, 1}, {0.3f, 0.3f, 0.3f, 0.3f}, {0, 1, 1, 1}, {0.5f, 0.2f, 0.8f, 1}};
    const float ts[] = {-1.0f, 0.0f, 0.1f, 0.25f, 0.3f, 0.49f, 0.75f, 1.0f, 2.0f};
    const glm::vec2 points[] = {{0, 0}, {0.5f, 0.5f}, {-3.25f, 7.75f}, {1000.125f, -250.5f}, {-0.001f, 0.999f}};
    std::uint32_t n = 0;
    for (const std::uint32_t w : words)
        for (const glm::vec4& tm : times)
            for (const float t : ts) {
                const glm::vec2 p = points[n % std::size(points)];
                rows.push_back({{w ^ n, w + 17 * n, n * 2654435761u, n % 26}, tm, {1.0f, -2.0f, 4.5f, 3.0f},
                                {t, (n % 5) * 0.25f, p.x, p.y}, {w * 7 + n, n % 6, 0, 0}});
                ++n;
            }
    const auto count = static_cast<std::uint32_t>(rows.size());

    const VkDevice device = internals(*renderer).windowBackend->device;
    const VkPhysicalDevice physical = internals(*renderer).windowBackend->physicalDevice;
    constexpr VkMemoryPropertyFlags Host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VkBuffer buffers[2]{};
    VkDeviceMemory memories[2]{};
    const VkDeviceSize sizes[2]{sizeof(FunctionInput) * count, sizeof(FunctionOutput) * count};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Orvek::createBoundBuffer(device, physical, sizes[i], VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, Host,
                                             buffers[i], memories[i]));
    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device, memories[0], 0, sizes[0], 0, &mapped), VK_SUCCESS);
    std::memcpy(mapped, rows.data(), sizes[0]);
    vkUnmapMemory(device, memories[0]);

    std::ifstream file(TestSupport::testShaderDir() + "/particle_functions.comp.spv", std::ios::binary);
    const std::vector<char> code{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(code.empty());
    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    moduleInfo.codeSize = code.size();
    moduleInfo.pCode = reinterpret_cast<const std::uint32_t*>(code.data());
    VkShaderModule module = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateShaderModule(device, &moduleInfo, nullptr, &module), VK_SUCCESS);
    VkDescriptorSetLayoutBinding bindings[2]{};
    for (std::uint32_t i = 0; i < 2; ++i)
        bindings[i] = {i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layoutInfo.bindingCount = 2;
    layoutInfo.pBindings = bindings;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout), VK_SUCCESS);
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
    VkPipelineLayoutCreateInfo pipelineLayoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pipelineLayoutInfo.setLayoutCount = 1;
    pipelineLayoutInfo.pSetLayouts = &setLayout;
    pipelineLayoutInfo.pushConstantRangeCount = 1;
    pipelineLayoutInfo.pPushConstantRanges = &range;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &pipelineLayout), VK_SUCCESS);
    VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipelineInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = pipelineLayout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline), VK_SUCCESS);
    const VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateDescriptorSets(device, &allocate, &set), VK_SUCCESS);
    VkDescriptorBufferInfo infos[2]{{buffers[0], 0, sizes[0]}, {buffers[1], 0, sizes[1]}};
    VkWriteDescriptorSet writes[2]{};
    for (std::uint32_t i = 0; i < 2; ++i) {
        writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);

    Orvek::VulkanFrameBackend& frames = *internals(*renderer).frameBackend;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(frames.allocateTransientCommandBuffer(cmd), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0, nullptr);
    vkCmdPushConstants(cmd, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &count);
    vkCmdDispatch(cmd, (count + 63) / 64, 1, 1);
    VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0,
                         nullptr, 0, nullptr);
    vkEndCommandBuffer(cmd);
    VkSubmitInfo submitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &cmd;
    ASSERT_EQ(frames.submitAndWait(device, internals(*renderer).windowBackend->queue, submitInfo, UploadTimeoutNs), VK_SUCCESS);
    frames.freeTransientCommandBuffer(cmd);

    std::vector<FunctionOutput> out(count);
    ASSERT_EQ(vkMapMemory(device, memories[1], 0, sizes[1], 0, &mapped), VK_SUCCESS);
    std::memcpy(out.data(), mapped, sizes[1]);
    vkUnmapMemory(device, memories[1]);
    int mismatches = 0;
    for (std::uint32_t i = 0; i < count && mismatches < 10; ++i) {
        const FunctionInput& r = rows[i];
        const glm::vec2 p(r.point.z, r.point.w);
        const float curveValue = Reference::curve(r.times, r.values, r.point.x);
        const float upper = Reference::curve(glm::vec4(0, 1, 1, 1), glm::vec4(5.0f), r.point.x);
        const struct {
            const char* what;
            double gpu, cpu, tolerance;
        } checks[] = {
            {"hash", double(out[i].words.x), double(Reference::hash(r.words.x)), 0.0},
            {"random01", out[i].values.x, Reference::random01(r.words.y, r.words.z, r.words.w), 1e-6},
            {"curve", out[i].values.y, curveValue, 1e-5},
            {"profileValue", out[i].values.z, Reference::mix(curveValue, upper, r.point.y), 1e-5},
            {"fractalNoise", out[i].values.w, Reference::fractalNoise(p, r.noise.x, r.noise.y), 1e-4},
            {"valueNoise", out[i].more.x, Reference::valueNoise(p, r.noise.x), 1e-4},
            {"noiseGrid", out[i].more.y,
             Reference::noiseGrid(int(std::floor(p.x)), int(std::floor(p.y)), r.noise.x), 1e-6},
        };
        for (const auto& c : checks) {
            if (std::abs(c.gpu - c.cpu) <= c.tolerance) continue;
            ++mismatches;
            ADD_FAILURE() << c.what << " of row " << i << ": GPU " << c.gpu << ", CPU " << c.cpu;
        }
    }
    EXPECT_EQ(mismatches, 0);

    vkDestroyPipeline(device, pipeline, nullptr);
    vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
    vkDestroyDescriptorPool(device, pool, nullptr);
    vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    vkDestroyShaderModule(device, module, nullptr);
    for (int i = 0; i < 2; ++i) {
        vkDestroyBuffer(device, buffers[i], nullptr);
        vkFreeMemory(device, memories[i], nullptr);
    }
}

TEST_F(ParticlesTest, ABurstIsDrawnInsideItsShapeAndNeverBeyondItsTravel) {
    Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
    emitter.setConfig(redBox(100.0f, 20.0f));
    emitter.burst(1000);
    // Time stands still: the burst is drawn where it was born, inside the 40 x 30 box around
    // (100, 75) (half a particle of slack on each side).
    const Pixels born = captureAt(emitter, centre, 0.0);
    const auto [inside, outside] = countParticles(born, Box0, Box1);
    EXPECT_EQ(outside, 0) << "no particle pixel outside the emitter's box";
    EXPECT_GT(inside, 42 * 32 / 2) << "a thousand particles of 2 x 2 cover most of the box";

    // Then a second of motion at 20 pixels a second in every direction: at most 20 pixels out.
    double time = 0.0;
    while (time < 1.0) {
        time += 0.05;
        frame(emitter, centre, time);
    }
    const Pixels moved = captureAt(emitter, centre, time);
    const auto [near, far] = countParticles(moved, Box0 - 20.0f, Box1 + 20.0f);
    EXPECT_EQ(far, 0) << "no particle beyond the maximum travel";
    EXPECT_GT(near, 200) << "the burst is still drawn";
}

TEST_F(ParticlesTest, ParticlesAgeOutAndStopAskingForFrames) {
    Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
    emitter.setConfig(redBox(0.5f, 0.0f));
    emitter.burst(300);
    const Pixels born = captureAt(emitter, centre, 0.0);
    EXPECT_GT(countAll(born), 100);
    EXPECT_TRUE(renderer->particlesNeedFrame(0.4)) << "alive until 0.5";
    EXPECT_FALSE(renderer->particlesNeedFrame(0.6)) << "nothing alive after 0.5 and nothing submitted";

    // Steps are capped at 0.1 s, so the clock moves in small steps until past the lifetime;
    // the emitter is no longer submitted.
    double time = 0.0;
    while (time < 0.7) {
        time += 0.05;
        renderer->set_shader_time(static_cast<float>(time));
        ASSERT_TRUE(renderer->render().ok());
    }
    const Pixels gone = capture();
    EXPECT_EQ(countAll(gone), 0) << "every particle aged out";
    EXPECT_TRUE(VulkanTest::near(gone.at(100, 75), {0, 0, 255, 255}));
}

// The compute dispatches and indirect draws the back end records, counted on their way
// to the driver.
struct CountedParticleWork {
    static inline int dispatches = 0;
    static inline int draws = 0;
    static void VKAPI_CALL dispatch(VkCommandBuffer cmd, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        ++dispatches;
        vkCmdDispatch(cmd, x, y, z);
    }
    static void VKAPI_CALL drawIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, std::uint32_t count,
                                        std::uint32_t stride) {
        ++draws;
        vkCmdDrawIndirect(cmd, buffer, offset, count, stride);
    }
    static Orvek::ParticleCommandDispatch table() {
        Orvek::ParticleCommandDispatch commands = Orvek::ParticleCommandDispatch::loader();
        commands.dispatch = &dispatch;
        commands.drawIndirect = &drawIndirect;
        dispatches = draws = 0;
        return commands;
    }
};

// With nothing alive and nothing submitted a frame records no particle work (no compute
// pass over the whole capacity, no draws), before the first burst and after it aged out;
// a burst after such frames is stepped and drawn again.
TEST_F(ParticlesTest, FramesWithNothingAliveRecordNoParticleWork) {
    backend()->useCommands(CountedParticleWork::table());
    double time = 0.0;
    const auto idleFrames = [&](double until) {
        while (time < until) {
            renderer->set_shader_time(static_cast<float>(time += 0.05));
            ASSERT_TRUE(renderer->render().ok());
        }
    };
    idleFrames(0.2);
    EXPECT_EQ(CountedParticleWork::dispatches, 0) << "no particle was ever spawned";
    EXPECT_EQ(CountedParticleWork::draws, 0);

    Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
    emitter.setConfig(redBox(0.5f, 0.0f));
    emitter.burst(300);
    EXPECT_GT(countAll(captureAt(emitter, centre, time += 0.05)), 100);
    EXPECT_GT(CountedParticleWork::dispatches, 0) << "the burst is stepped";
    EXPECT_GT(CountedParticleWork::draws, 0) << "and drawn";

    // The steps go on, without submissions, until the burst has aged out.
    idleFrames(time + 1.0);
    CountedParticleWork::dispatches = CountedParticleWork::draws = 0;
    idleFrames(time + 0.2);
    EXPECT_EQ(CountedParticleWork::dispatches, 0) << "every particle aged out";
    EXPECT_EQ(CountedParticleWork::draws, 0);
    EXPECT_EQ(countAll(capture()), 0);

    emitter.burst(300);
    EXPECT_GT(countAll(captureAt(emitter, centre, time += 0.05)), 100) << "a later burst is drawn";
    EXPECT_GT(CountedParticleWork::dispatches, 0);
}

// Opening a renderer builds no particle compute pipelines: the driver builds them from
// source, which on the software driver was most of a window's opening time, and a game
// without particles never needs them. The first emitter has them built, and its particles
// are drawn in that very frame.
TEST_F(ParticlesTest, TheComputePipelinesAreBuiltForTheFirstEmitter) {
    double time = 0.0;
    for (int i = 0; i < 3; ++i) {
        renderer->set_shader_time(static_cast<float>(time += 0.05));
        ASSERT_TRUE(renderer->render().ok());
    }
    EXPECT_FALSE(backend()->computeReady()) << "frames without particles build nothing";
    EXPECT_TRUE(backend()->drawsNothing());

    Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
    emitter.setConfig(redBox(0.5f, 0.0f));
    emitter.burst(300);
    EXPECT_GT(countAll(captureAt(emitter, centre, time += 0.05)), 100);
    EXPECT_TRUE(backend()->computeReady());
}

TEST_F(ParticlesTest, DrawingGoesOnAcrossAResizeAndANewRenderPass) {
    Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
    Orvek::ParticleEmitterConfig config = redBox(100.0f, 0.0f);
    config.rate = 400.0f;
    emitter.setConfig(config);
    emitter.start();
    double time = 0.0;
    for (int i = 0; i < 5; ++i) frame(emitter, centre, time += 0.05);
    const VulkanParticleBackend* before = backend();

    window->resizeWindow(240, 180);
    renderer->resize(240, 180);
    ASSERT_EQ(renderer->get_physical_width(), 240);
    EXPECT_EQ(backend(), before) << "a resize keeps the render pass, and the particles with it";
    for (int i = 0; i < 3; ++i) frame(emitter, centre, time += 0.05);
    const Pixels resized = captureAt(emitter, centre, time += 0.05);
    const auto [kept, strayKept] = countParticles(resized, Box0, Box1);
    EXPECT_GT(kept, 40) << "the particles from before the resize are still drawn";
    EXPECT_EQ(strayKept, 0);

    // A new sample count needs a new render pass: the back end is rebuilt after the device
    // is idle (the validation layer would report a freed buffer or pipeline in use), and the
    // running emitter fills the new one.
    renderer->set_msaa_sample_count(VK_SAMPLE_COUNT_4_BIT);
    ASSERT_TRUE(renderer->recreate_swapchain().ok());
    ASSERT_NE(backend(), nullptr);
    for (int i = 0; i < 5; ++i) frame(emitter, centre, time += 0.05);
    const Pixels rebuilt = captureAt(emitter, centre, time += 0.05);
    const auto [drawn, strayDrawn] = countParticles(rebuilt, Box0, Box1);
    EXPECT_GT(drawn, 40);
    EXPECT_EQ(strayDrawn, 0);
}

class ParticleTexturesTest : public ParticlesTest {
protected:
    void writeFiles() override {
        // A 4 x 4 opaque green image; an image one texel too wide for a layer; one that fills a layer.
        std::vector<std::uint8_t> green(4 * 4 * 4);
        for (std::size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
        VulkanTest::writePng(scratch / "green.png", 4, 4, green);
        VulkanTest::writePng(scratch / "wide.png", 1023, 2, std::vector<std::uint8_t>(1023 * 2 * 4, 255));
        VulkanTest::writePng(scratch / "edge.png", 1022, 1022, std::vector<std::uint8_t>(1022 * 1022 * 4, 255));
        // Large enough to be decoded off the calling thread.
        std::vector<std::uint8_t> bigGreen(600 * 600 * 4);
        for (std::size_t i = 0; i < bigGreen.size(); i += 4) bigGreen[i + 1] = bigGreen[i + 3] = 255;
        VulkanTest::writePng(scratch / "big-green.png", 600, 600, bigGreen);
        // Past the head read at once: an 8 x 8 green image followed by zeros (decoders stop at
        // its end), and an archive member that expands the same a thousandfold.
        VulkanTest::writePng(scratch / "padded.png", 8, 8, solid(VulkanTest::Green));
        std::filesystem::resize_file(scratch / "padded.png", PaddedBytes);
        std::string packed = TestSupport::readFile((scratch / "padded.png").string());
        packed.resize(16 * PaddedBytes);
        TestSupport::writeZip((scratch / "packed.zip").string(), {{"big.png", packed}});
    }
    static constexpr std::uint64_t PaddedBytes = 2 * vk::TexturePool::HeadBytes;
    static std::vector<std::uint8_t> solid(const VulkanTest::Rgba& colour) {
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 8 * 8; ++i)
            for (int c : colour) pixels.push_back(static_cast<std::uint8_t>(c));
        return pixels;
    }
    // Asks for a texture until its decode is over (slow under the sanitizers on a loaded machine).
    static VulkanParticleBackend::TextureState settle(VulkanParticleBackend& b, const std::string& path,
                                                      VulkanParticleBackend::AtlasRegion& region) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        VulkanParticleBackend::TextureState state = b.registerTexture(path, region);
        while (state == VulkanParticleBackend::TextureState::Loading && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state = b.registerTexture(path, region);
        }
        return state;
    }
    static int countNear(const Pixels& pixels, const VulkanTest::Rgba& colour) {
        int count = 0;
        for (int y = 60; y < 90; ++y)
            for (int x = 80; x < 120; ++x) count += VulkanTest::near(pixels.at(x, y), colour, 3) ? 1 : 0;
        return count;
    }
    // Frames from `from` until the particles spawned so far have aged out (steps are capped at
    // 0.1 s), then a fresh burst, captured at `to`.
    Pixels freshBurst(Orvek::ParticleEmitter& emitter, double from, double to) {
        for (double time = from; time < to; time += 0.1) frame(emitter, centre, time);
        emitter.burst(200);
        return captureAt(emitter, centre, to);
    }
    // Particles tinted white, so that they show their texture's texels.
    static Orvek::ParticleEmitterConfig whiteParticles(float lifetime = 100.0f) {
        Orvek::ParticleEmitterConfig config = redBox(lifetime, 0.0f);
        config.startColourMin = config.startColourMax = config.endColourMin = config.endColourMax = glm::vec4(1.0f);
        config.startSize = config.endSize = glm::vec2(6.0f);
        return config;
    }
};

TEST_F(ParticleTexturesTest, TexturesArePlacedInTheAtlasOrFallBackToWhite) {
    using State = VulkanParticleBackend::TextureState;
    Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
    emitter.setConfig(whiteParticles());
    emitter.setTextureAsset("/rom/green.png");
    emitter.burst(200);
    EXPECT_GT(countNear(captureAt(emitter, centre, 0.0), VulkanTest::Green), 200)
        << "the texture's texels, not the white fallback";
    VulkanParticleBackend& b = *backend();
    ASSERT_EQ(b.textures.count("/rom/green.png"), 1u);
    EXPECT_EQ(b.textures.at("/rom/green.png").width, 6u) << "one texel of border on each side";

    // Missing files, and images larger than a layer, take the white fallback frame.
    VulkanParticleBackend::AtlasRegion region;
    EXPECT_EQ(b.registerTexture("/rom/missing.png", region), State::Failed);
    EXPECT_EQ(b.registerTexture("/rom/wide.png", region), State::Failed)
        << "1023 texels wide does not fit with its border";
    EXPECT_EQ(b.registerTexture("/rom/edge.png", region), State::Loading) << "a large image is decoded elsewhere";
    ASSERT_EQ(settle(b, "/rom/edge.png", region), State::Placed) << "1022 x 1022 fits a whole layer";
    EXPECT_EQ(region.layer, 1u) << "layer 0 keeps its first column for the white texel";
    EXPECT_EQ(b.resolveFrames({"/rom/missing.png", {}, Orvek::ParticleFrameMode::None, 0}).start, 0u);
}

TEST_F(ParticleTexturesTest, ALargeTextureDrawsWhiteUntilItIsDecoded) {
    Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
    emitter.setConfig(whiteParticles(0.5f));
    emitter.setTextureAsset("/rom/big-green.png");
    emitter.burst(200);
    // The first submission starts the decode and draws with the white texel whatever the
    // decode thread does meanwhile (its result is held here until the capture is in).
    auto held = std::make_unique<VulkanTest::ResultsHeld>();
    const Pixels loading = captureAt(emitter, centre, 0.0);
    EXPECT_GT(countNear(loading, VulkanTest::Rgba{255, 255, 255, 255}), 200) << "white while decoding";
    EXPECT_EQ(countNear(loading, VulkanTest::Green), 0);
    VulkanParticleBackend& b = *backend();
    EXPECT_EQ(b.decodingTextureCount(), 1u);
    held.reset();
    VulkanParticleBackend::AtlasRegion region;
    ASSERT_EQ(settle(b, "/rom/big-green.png", region), VulkanParticleBackend::TextureState::Placed);
    EXPECT_EQ(region.width, 602u);
    // The white particles age out; new ones show the texture.
    const Pixels placed = freshBurst(emitter, 0.1, 0.7);
    EXPECT_GT(countNear(placed, VulkanTest::Green), 200) << "the texture once placed";
    EXPECT_EQ(countNear(placed, VulkanTest::Rgba{255, 255, 255, 255}), 0);
}

// Only the head of a texture file is read while a frame is recorded: the rest of a larger
// file is read on the decode thread, and the window goes on presenting frames, its particles
// white, while that thread is busy. A task queued ahead of the read holds the thread for as many
// frames as the test needs; the file is rewritten (green to red) meanwhile, so the colour placed
// tells whether it was read during those frames or after them. An archive member that expands
// a thousandfold is read the same way.
TEST_F(ParticleTexturesTest, LargeFilesAreReadOffTheFrameWhileFramesGoOn) {
    VulkanParticleBackend& b = *backend();
    b.textureDecoder = std::make_unique<Orvek::ImageDecodeQueue>();
    struct Blocker {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool open = false;
        void let() {
            if (!std::exchange(open, true)) release.set_value();
        }
        ~Blocker() { let(); }
    };
    auto block = [&](Blocker& blocker) {
        b.textureDecoder->submit([released = blocker.released](Orvek::ImageDecodeQueue::Result&,
                                                                const std::function<bool()>&) { released.wait(); });
    };
    Blocker first;
    block(first);
    Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
    emitter.setConfig(whiteParticles(0.5f));
    emitter.setTextureAsset("/rom/padded.png");
    emitter.burst(200);
    int presented = 0;
    for (double time = 0.0; time < 0.25; time += 0.05, ++presented) frame(emitter, centre, time);
    EXPECT_EQ(presented, 5);
    EXPECT_EQ(b.decodingTextureCount(), 1u) << "the file is still to be read";
    const Pixels waiting = captureAt(emitter, centre, 0.25);
    EXPECT_GT(countNear(waiting, VulkanTest::Rgba{255, 255, 255, 255}), 200) << "white while the file is read";
    EXPECT_EQ(countNear(waiting, VulkanTest::Green), 0);

    VulkanTest::writePng(scratch / "padded.png", 8, 8, solid({255, 0, 0, 255}));
    std::filesystem::resize_file(scratch / "padded.png", PaddedBytes);
    first.let();
    VulkanParticleBackend::AtlasRegion region;
    ASSERT_EQ(settle(b, "/rom/padded.png", region), VulkanParticleBackend::TextureState::Placed);
    EXPECT_EQ(region.width, 10u);
    const Pixels placed = freshBurst(emitter, 0.3, 1.0);
    EXPECT_GT(countNear(placed, VulkanTest::Rgba{255, 0, 0, 255}), 200) << "the file as it was after the frames";
    EXPECT_EQ(countNear(placed, VulkanTest::Green), 0);

    ASSERT_TRUE(assets.mountPath((scratch / "packed.zip").string(), "/rom/z"));
    Blocker second;
    block(second);
    emitter.setTextureAsset("/rom/z/big.png");
    for (double time = 1.0; time < 1.25; time += 0.05) frame(emitter, centre, time);
    EXPECT_EQ(b.registerTexture("/rom/z/big.png", region), VulkanParticleBackend::TextureState::Loading);
    second.let();
    ASSERT_EQ(settle(b, "/rom/z/big.png", region), VulkanParticleBackend::TextureState::Placed);
    EXPECT_EQ(region.width, 10u);
}

TEST(ParticleAtlas, PackingRetestsTheWidthOfANewRow) {
    using Cursors = std::array<VulkanParticleBackend::LayerCursor, Orvek::ParticleGpu::AtlasLayers>;
    struct Case {
        const char* what;
        Cursors cursors;
        std::uint32_t w, h;
        bool placed;
        VulkanParticleBackend::AtlasRegion expected;
    };
    Cursors fresh{};
    fresh[0].x = 1;
    Cursors halfFull = fresh;
    halfFull[0] = {500, 0, 10};
    Cursors layersFull{};
    for (auto& c : layersFull) c = {0, 1024, 0};
    Cursors lastRow = layersFull;
    lastRow[7] = {1000, 1000, 20};
    const Case cases[] = {
        {"a small image goes after the white texel", fresh, 10, 10, true, {0, 1, 0, 10, 10}},
        {"a full-width image skips layer 0, whose rows start at 1", fresh, 1024, 1024, true, {1, 0, 0, 1024, 1024}},
        {"a full-width image after a half row still skips layer 0", halfFull, 1024, 4, true, {1, 0, 0, 1024, 4}},
        {"a new row when the current one is full", halfFull, 600, 4, true, {0, 1, 10, 600, 4}},
        {"no layer has room", lastRow, 30, 30, false, {}},
    };
    for (const Case& c : cases) {
        Cursors cursors = c.cursors;
        VulkanParticleBackend::AtlasRegion region;
        const bool placed = VulkanParticleBackend::placeRegion(cursors, c.w, c.h, region);
        EXPECT_EQ(placed, c.placed) << c.what;
        if (!placed) {
            EXPECT_EQ(std::memcmp(&cursors, &c.cursors, sizeof cursors), 0) << c.what << ": the state is unchanged";
            continue;
        }
        EXPECT_EQ(region.layer, c.expected.layer) << c.what;
        EXPECT_EQ(region.x, c.expected.x) << c.what;
        EXPECT_EQ(region.y, c.expected.y) << c.what;
        EXPECT_LE(region.x + region.width, 1024u) << c.what << ": inside the layer";
    }
}

TEST(ParticleAtlas, AHugeImageIsRefusedFromItsHeader) {
    // A PNG header claiming 60000 x 60000 with no pixel data: refused as too large before any
    // decoding (a corrupt file would be reported as such).
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int i = 0; i < 2; ++i) png.insert(png.end(), {0x00, 0x00, 0xEA, 0x60});
    png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    Orvek::DecodedImage image;
    EXPECT_EQ(Orvek::decodeImageRgba(png, image, 1022), Orvek::DecodeStatus::TooLarge);
    png[18] = png[22] = 0x04;
    png[19] = png[23] = 0x00;  // 1024 x 1024: over a particle layer's 1022, under the general limit
    EXPECT_EQ(Orvek::decodeImageRgba(png, image, 1022), Orvek::DecodeStatus::TooLarge);
    EXPECT_EQ(Orvek::decodeImageRgba(png, image), Orvek::DecodeStatus::Corrupt) << "no pixel data";
}

TEST(ParticleRates, WholeParticlesAreDueAndTheFractionCarries) {
    double carry = 0.0;
    std::vector<std::uint64_t> due;
    for (int i = 0; i < 4; ++i) due.push_back(VulkanParticleBackend::accumulateRate(10.0, 0.25, carry));
    EXPECT_EQ(due, (std::vector<std::uint64_t>{2, 3, 2, 3}));
    const struct {
        double rate, dt;
        std::uint64_t expected;
    } cases[] = {
        {1e38, 1.0, 0xFFFFFFFFu},  // capped at what one spawn command can hold
        {std::nan(""), 1.0, 0},
        {10.0, -1.0, 0},
        {INFINITY, 1.0, 0},
    };
    for (const auto& c : cases) {
        double fresh = 0.0;
        EXPECT_EQ(VulkanParticleBackend::accumulateRate(c.rate, c.dt, fresh), c.expected) << c.rate << " over " << c.dt;
    }
}

TEST_F(ParticlesTest, CapacitiesOutsideTheLimitsAreRefused) {
    const Orvek::VulkanWindowBackend& wb = *internals(*renderer).windowBackend;
    for (const std::uint32_t capacity : {0u, VulkanParticleBackend::MaxCapacity + 1}) {
        VulkanParticleBackend made;
        EXPECT_FALSE(made.initialize(wb.device, wb.physicalDevice, wb.queue, *internals(*renderer).frameBackend, &assets, capacity,
                                     wb.current.renderPass, VK_NULL_HANDLE, VK_SAMPLE_COUNT_1_BIT))
            << capacity;
        EXPECT_EQ(made.particleBuffer.buffer, VK_NULL_HANDLE) << "nothing is created for " << capacity;
        made.shutdown();
    }
}

}  // namespace
