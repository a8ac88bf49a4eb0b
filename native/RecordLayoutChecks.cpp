// Compile-time checks of every record that crosses the plug-in and exported-function
// boundary: a layout change here breaks separately built code silently, so it must not
// build instead.
#include <cstddef>

#include "renderables/ExportedRecords.hpp"
#include "native/OrvekPlugin.h"

// Compares a field's byte offset with the expected number while compiling. The # operators turn
// the arguments into the message, so a moved y in PirnUiPoint is reported as PirnUiPoint.y. The
// use supplies the closing semicolon.
#define AT(Record, field, offset) static_assert(offsetof(Record, field) == (offset), #Record "." #field)
// Alignment is checked apart from size, since it decides where the record lands inside a larger
// one. A field that slips into existing padding changes neither, which is why offsets have their
// own lines.
#define SIZE(Record, bytes, alignment)                          \
    static_assert(sizeof(Record) == (bytes), #Record " size"); \
    static_assert(alignof(Record) == (alignment), #Record " alignment")

SIZE(PirnUiPoint, 8, 4);
AT(PirnUiPoint, y, 4);
SIZE(PirnUiVec4, 16, 4);
AT(PirnUiVec4, w, 12);
// Four points of 8 bytes start at 0, 8, 16 and 24 and end at 32.
SIZE(PirnUiAabb, 32, 4);
AT(PirnUiAabb, max, 8);
AT(PirnUiAabb, centre, 16);
AT(PirnUiAabb, size, 24);
SIZE(PirnUiTextMetrics, 16, 4);
AT(PirnUiTextMetrics, lineAdvance, 8);
AT(PirnUiTextMetrics, lineCount, 12);
SIZE(PirnUiTextColourArea, 40, 8);
AT(PirnUiTextColourArea, start, 8);
AT(PirnUiTextColourArea, end, 16);
AT(PirnUiTextColourArea, colour, 24);
SIZE(PirnUiVertex, 36, 4);
AT(PirnUiVertex, v, 32);

// Each flag sits directly before the value it governs: hasWidth at 12 for width at 16, hasColour
// at 20 for colour at 24.
SIZE(PirnUiPolylinePoint, 40, 4);
AT(PirnUiPolylinePoint, space, 8);
AT(PirnUiPolylinePoint, hasWidth, 12);
AT(PirnUiPolylinePoint, width, 16);
AT(PirnUiPolylinePoint, hasColour, 20);
AT(PirnUiPolylinePoint, colour, 24);

// The box takes 32 bytes from 16, so the flag follows at 48 and the 16-byte colour fills 52 to 68.
SIZE(PirnUiSpriteFrame, 68, 4);
AT(PirnUiSpriteFrame, origin, 8);
AT(PirnUiSpriteFrame, aabb, 16);
AT(PirnUiSpriteFrame, hasColour, 48);
AT(PirnUiSpriteFrame, colour, 52);
SIZE(PirnUiParticleFrame, 16, 4);

SIZE(PirnUiAnimationFrame, 184, 8);
AT(PirnUiAnimationFrame, ease, 8);
AT(PirnUiAnimationFrame, hasScale, 12);
AT(PirnUiAnimationFrame, scale, 16);
AT(PirnUiAnimationFrame, hasPosition, 24);
AT(PirnUiAnimationFrame, position, 28);
AT(PirnUiAnimationFrame, hasOrigin, 36);
AT(PirnUiAnimationFrame, origin, 40);
AT(PirnUiAnimationFrame, hasRotation, 48);
AT(PirnUiAnimationFrame, rotation, 52);
AT(PirnUiAnimationFrame, hasColour, 56);
AT(PirnUiAnimationFrame, colour, 60);
AT(PirnUiAnimationFrame, hasOpacity, 76);
AT(PirnUiAnimationFrame, opacity, 80);
AT(PirnUiAnimationFrame, hasCircleStart, 84);
AT(PirnUiAnimationFrame, circleStart, 88);
AT(PirnUiAnimationFrame, hasShaderParams, 92);
AT(PirnUiAnimationFrame, shaderParam0, 96);
AT(PirnUiAnimationFrame, shaderParam1, 112);
AT(PirnUiAnimationFrame, looping, 128);
AT(PirnUiAnimationFrame, hasNoise, 132);
AT(PirnUiAnimationFrame, noiseType, 136);
AT(PirnUiAnimationFrame, noiseSeed, 140);
// This field has 8 bytes, 144 to 152, where the seed before it and the octaves after it have 4.
AT(PirnUiAnimationFrame, noiseTimeScale, 144);
AT(PirnUiAnimationFrame, noiseOctaves, 152);
AT(PirnUiAnimationFrame, noiseFrequency, 156);
AT(PirnUiAnimationFrame, noisePositionAmplitude, 160);
AT(PirnUiAnimationFrame, noiseScaleAmplitude, 168);
AT(PirnUiAnimationFrame, noiseRotationAmplitude, 176);

SIZE(PirnUiParticleRange, 8, 4);
SIZE(PirnUiParticleCurveKey, 8, 4);
// minKeys and maxKeys start 32 bytes apart, room for four curve keys of 8 bytes; 44 plus 32 gives
// the size of 76. Changing the number of keys moves whatever follows a value in the particle
// records.
SIZE(PirnUiParticleValue, 76, 4);
AT(PirnUiParticleValue, minCount, 4);
AT(PirnUiParticleValue, maxCount, 8);
AT(PirnUiParticleValue, minKeys, 12);
AT(PirnUiParticleValue, maxKeys, 44);
SIZE(PirnUiParticleGradientKey, 20, 4);
AT(PirnUiParticleGradientKey, colour, 4);
// The same pattern with 20-byte keys: four take 80 bytes, so 12 leads to 92 and 92 to 172.
SIZE(PirnUiParticleGradient, 172, 4);
AT(PirnUiParticleGradient, minKeys, 12);
AT(PirnUiParticleGradient, maxKeys, 92);

// Both particle records agree from `shapeType` on; the first block differs by one field.
#define PARTICLE_TAIL(Record)                            \
    AT(Record, shapeType, 144);                          \
    AT(Record, direction, 148);                          \
    AT(Record, offset, 152);                             \
    AT(Record, size, 160);                               \
    AT(Record, positionJitter, 168);                     \
    AT(Record, innerRadius, 176);                        \
    AT(Record, arcStart, 180);                           \
    AT(Record, arcAngle, 184);                           \
    AT(Record, velocityJitterMin, 188);                  \
    AT(Record, velocityJitterMax, 196);                  \
    AT(Record, sizeOverLifetime, 204);                   \
    AT(Record, drag, 280);                               \
    AT(Record, colourOverLifetime, 356);                 \
    AT(Record, noiseEnabled, 528);                       \
    AT(Record, noiseSeed, 532);                          \
    AT(Record, noiseOctaves, 536);                       \
    AT(Record, noiseStrength, 540);                      \
    AT(Record, noisePositionAmount, 548);                \
    AT(Record, noiseFrequency, 556);                     \
    AT(Record, noiseScrollSpeed, 560);                   \
    AT(Record, noiseRotationAmount, 564);                \
    AT(Record, noiseSizeAmount, 568);                    \
    AT(Record, noiseStrengthOverLifetime, 572);          \
    SIZE(Record, 648, 4)

AT(OrvekParticleConfig, rate, 4);
AT(OrvekParticleConfig, seed, 8);
AT(OrvekParticleConfig, directionVector, 12);
AT(OrvekParticleConfig, coneAngle, 20);
AT(OrvekParticleConfig, lifetime, 24);
AT(OrvekParticleConfig, speed, 32);
AT(OrvekParticleConfig, startSize, 40);
AT(OrvekParticleConfig, endSize, 48);
AT(OrvekParticleConfig, startColourMin, 56);
AT(OrvekParticleConfig, startColourMax, 72);
AT(OrvekParticleConfig, endColourMin, 88);
AT(OrvekParticleConfig, endColourMax, 104);
AT(OrvekParticleConfig, initialRotation, 120);
AT(OrvekParticleConfig, angularVelocity, 128);
AT(OrvekParticleConfig, acceleration, 136);
// The tail follows from the sizes above: 204 plus 76 is 280 for drag, plus 76 is 356 for
// colourOverLifetime, plus 172 is 528 for noiseEnabled. The last value starts at 572 and ends at
// 648.
PARTICLE_TAIL(OrvekParticleConfig);

// Without a channel, the fields up to acceleration sit 4 bytes lower than in OrvekParticleConfig:
// seed at 4 instead of 8, acceleration at 132 instead of 136.
AT(PirnUiParticleConfig, seed, 4);
AT(PirnUiParticleConfig, directionVector, 8);
AT(PirnUiParticleConfig, coneAngle, 16);
AT(PirnUiParticleConfig, lifetime, 20);
AT(PirnUiParticleConfig, speed, 28);
AT(PirnUiParticleConfig, startSize, 36);
AT(PirnUiParticleConfig, endSize, 44);
AT(PirnUiParticleConfig, startColourMin, 52);
AT(PirnUiParticleConfig, startColourMax, 68);
AT(PirnUiParticleConfig, endColourMin, 84);
AT(PirnUiParticleConfig, endColourMax, 100);
AT(PirnUiParticleConfig, initialRotation, 116);
AT(PirnUiParticleConfig, angularVelocity, 124);
AT(PirnUiParticleConfig, acceleration, 132);
// These 4 bytes make up for the missing channel: 140 plus 4 is 144, where the shared tail begins.
// Removing the field would shift the tail and fail its checks.
AT(PirnUiParticleConfig, start, 140);
PARTICLE_TAIL(PirnUiParticleConfig);

SIZE(PirnUiScrollOptions, 32, 8);
AT(PirnUiScrollOptions, axis, 4);
AT(PirnUiScrollOptions, wheelStep, 8);
AT(PirnUiScrollOptions, friction, 12);
AT(PirnUiScrollOptions, minVelocity, 16);
AT(PirnUiScrollOptions, stopDelayMs, 24);

SIZE(PirnUiInputOptions, 48, 8);
AT(PirnUiInputOptions, mouseTolerance, 4);
AT(PirnUiInputOptions, touchTolerance, 8);
AT(PirnUiInputOptions, longPressMs, 16);
AT(PirnUiInputOptions, doubleActivateMs, 24);
AT(PirnUiInputOptions, dragAxis, 32);
AT(PirnUiInputOptions, blockInput, 36);
AT(PirnUiInputOptions, presentMask, 40);

// The texts are pointers placed 8 bytes apart, from 8 to 56, so these numbers hold only where a
// pointer has 8 bytes.
SIZE(OrvekInputEvent, 264, 8);
AT(OrvekInputEvent, phase, 8);
AT(OrvekInputEvent, interactionId, 16);
AT(OrvekInputEvent, source, 24);
AT(OrvekInputEvent, button, 32);
AT(OrvekInputEvent, reason, 40);
AT(OrvekInputEvent, unit, 48);
AT(OrvekInputEvent, scrollSource, 56);
AT(OrvekInputEvent, pointerIds, 64);
AT(OrvekInputEvent, pointerIdCount, 72);
AT(OrvekInputEvent, windowId, 80);
AT(OrvekInputEvent, modifiers, 84);
AT(OrvekInputEvent, targetId, 88);
AT(OrvekInputEvent, ownerId, 92);
AT(OrvekInputEvent, inside, 96);
AT(OrvekInputEvent, timestamp, 104);
AT(OrvekInputEvent, position, 112);
AT(OrvekInputEvent, canvas, 120);
AT(OrvekInputEvent, local, 128);
AT(OrvekInputEvent, start, 136);
AT(OrvekInputEvent, delta, 144);
AT(OrvekInputEvent, displacement, 152);
AT(OrvekInputEvent, scroll, 160);
AT(OrvekInputEvent, translation, 168);
AT(OrvekInputEvent, scale, 176);
AT(OrvekInputEvent, rotation, 180);
AT(OrvekInputEvent, hasWorld, 184);
AT(OrvekInputEvent, hasStartWorld, 188);
AT(OrvekInputEvent, world, 192);
AT(OrvekInputEvent, startWorld, 200);
// The fields don't follow the order of the mask bits: contactOrientation, bit value 4, lies at
// 216, before contactSize, bit value 2, at 220.
AT(OrvekInputEvent, optionalMask, 208);
AT(OrvekInputEvent, pressure, 212);
AT(OrvekInputEvent, contactOrientation, 216);
AT(OrvekInputEvent, contactSize, 220);
AT(OrvekInputEvent, nativeScroll, 228);
AT(OrvekInputEvent, coasting, 232);
AT(OrvekInputEvent, scrollOffset, 236);
AT(OrvekInputEvent, scrollLimit, 244);
// The point ends at 260, and 4 bytes of padding bring the size to 264, a multiple of 8. A 4-byte
// field added here would leave the size unchanged, so it needs its own offset line.
AT(OrvekInputEvent, velocity, 252);

// The plug-in interface.
SIZE(OrvekPluginInstance, 80, 8);
AT(OrvekPluginInstance, module, 8);
AT(OrvekPluginInstance, userData, 16);
// Seven callback pointers fill 24 to 80. The host calls through these slots, so after a swap a
// plug-in built against the old order would have one callback run in place of another.
AT(OrvekPluginInstance, update, 24);
AT(OrvekPluginInstance, engineSolve, 32);
AT(OrvekPluginInstance, engineRender, 40);
AT(OrvekPluginInstance, renderBegin, 48);
AT(OrvekPluginInstance, shutdownScript, 56);
AT(OrvekPluginInstance, shutdownEngine, 64);
AT(OrvekPluginInstance, destroy, 72);
SIZE(OrvekPluginUpdate, 16, 8);
AT(OrvekPluginUpdate, dt, 8);
SIZE(OrvekPluginRenderBegin, 24, 8);
AT(OrvekPluginRenderBegin, time, 8);
AT(OrvekPluginRenderBegin, integration, 16);
// This table and the capability tables below are pinned by offsets alone, without a size, so a
// function appended at the end passes while one inserted earlier fails.
AT(OrvekPluginHostApi, context, 8);
AT(OrvekPluginHostApi, getCapability, 16);
AT(OrvekScriptCapability, schedule, 16);
AT(OrvekAssetsCapability, resolveToTempfile, 16);
AT(OrvekAssetsCapability, readAll, 24);
AT(OrvekAssetsCapability, freeBuffer, 32);
AT(OrvekRenderCapability, createTextureRgba, 16);
AT(OrvekRenderCapability, updateTextureRgba, 24);
AT(OrvekRenderCapability, destroyTexture, 32);
AT(OrvekRenderCapability, requestWindowRender, 40);
AT(OrvekRenderCapability, setRenderableShaderPaths, 48);
AT(OrvekRenderCapability, setUiShaderPaths, 56);
// Six function pointers before it take 48 bytes from 16, hence 64. installPluginProviders leaves
// this slot null, but it still has to keep its place.
AT(OrvekRenderCapability, runOnProcessThread, 64);
