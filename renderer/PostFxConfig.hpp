#pragma once
// The records that describe a window's post-processing chain: the chain's switch, its passes
// (shader pair, whether the pass runs on the interface layer too, parameters, bloom flags)
// and the value of one pass parameter. Plain values, copied whole.
//
// Threads: built on a script thread, handed to the process thread by value.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Orvek {

using PostFxParamValue = std::variant<float, std::int32_t, bool, glm::vec2, glm::vec3, glm::vec4>;

struct PostFxPass {
    std::string id;
    bool enabled = true;
    std::string vert;
    std::string frag;
    bool appliesToUi = true;
    std::map<std::string, PostFxParamValue> params;
    bool bloomPyramid = false;
    bool bloomFastMode = false;
};

struct PostFxConfig {
    bool enabled = true;
    std::vector<PostFxPass> passes;
};

}  // namespace Orvek
