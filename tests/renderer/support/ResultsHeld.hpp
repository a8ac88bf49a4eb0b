#pragma once
// Keeps back the results of every decode and read queue (image decodes, shader file reads)
// while it lives, however the test ends: what a texture, shader or pass still loading draws
// can then be seen for as many frames as the test needs.
#include "renderer/ImageDecodeGate.hpp"

namespace VulkanTest {

struct ResultsHeld {
    ResultsHeld() { Orvek::ImageDecodeGate::hold(true); }
    ~ResultsHeld() { Orvek::ImageDecodeGate::hold(false); }
    ResultsHeld(const ResultsHeld&) = delete;
    ResultsHeld& operator=(const ResultsHeld&) = delete;
};

}  // namespace VulkanTest
