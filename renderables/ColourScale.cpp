/*
 * Brings four colour channels to one scale in two passes, first choosing the divisor for the whole
 * colour, then converting each channel.
 */
#include "renderables/ColourScale.hpp"

#include <algorithm>
#include <cmath>

namespace Orvek {

glm::vec4 scaledColour(double r, double g, double b, double a, ColourScale scale) {
    const double channels[4] = {r, g, b, a};
    bool bytes = scale == ColourScale::Bytes;
    if (scale == ColourScale::UnitOrBytes) {
        // NaN compares false, so a missing channel never selects bytes.
        for (const double c : channels) bytes = bytes || c > 1.0;
    }
    glm::vec4 colour;
    for (int i = 0; i < 4; ++i) {
        const double c = channels[i];
        // Handled before the clamp, which would let NaN through.
        if (std::isnan(c)) {
            colour[i] = 1.0f;
            continue;
        }
        const auto scaled = static_cast<float>(bytes ? c / 255.0 : c);
        colour[i] = scale == ColourScale::Unclamped ? scaled : std::clamp(scaled, 0.0f, 1.0f);
    }
    return colour;
}

}  // namespace Orvek
