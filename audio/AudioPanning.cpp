// Positional panning: attenuation between the minimum and maximum distance, then a
// constant-power pan (left² + right² = attenuation²) from the horizontal offset. Gains change
// only when a voice starts or its emitter or the listener moves, never per tick.
#include <SDL3_mixer/SDL_mixer.h>

#include <algorithm>
#include <cmath>

#include "audio/AudioSystem.hpp"

namespace Velmoradin {
namespace {

constexpr float Floor = 0.001f;

}  // namespace

AudioSystem::StereoGains AudioSystem::stereoGains(const SpatialOptions& options) {
    const float dx = options.x - options.listenerX;
    const float dy = options.y - options.listenerY;
    const float distance = std::sqrt(dx * dx + dy * dy);
    const float nearest = options.minDistance > Floor ? options.minDistance : Floor;
    const float farthest = options.maxDistance > nearest + Floor ? options.maxDistance : nearest + Floor;
    const float rolloff = options.rolloff > Floor ? options.rolloff : Floor;

    // Compared before dividing: near the float range the two distances can round together.
    float base = 0;
    if (distance <= nearest) {
        base = 1;
    } else if (distance < farthest) {
        base = std::clamp(1 - (distance - nearest) / (farthest - nearest), 0.0f, 1.0f);
    }
    const float attenuation = std::pow(base, rolloff);

    StereoGains gains;
    const float pan = dx / farthest;
    if (pan < -1) {
        gains.left = attenuation;
    } else if (pan > 1) {
        gains.right = attenuation;
    } else {
        gains.left = attenuation * std::sqrt((1 - pan) / 2);
        gains.right = attenuation * std::sqrt((1 + pan) / 2);
    }
    // Only positions that are not numbers get here without finite gains; they fall silent.
    if (!std::isfinite(gains.left) || !std::isfinite(gains.right)) return {};
    return gains;
}

void AudioSystem::applySpatializationUnlocked(Voice& voice) {
    if (!voice.track) return;
    if (!voice.spatial) {
        MIX_SetTrackStereo(voice.track, nullptr);
        return;
    }
    const StereoGains gains = stereoGains(voice.spatialOptions);
    const MIX_StereoGains stereo{gains.left, gains.right};
    MIX_SetTrackStereo(voice.track, &stereo);
}

}  // namespace Velmoradin
