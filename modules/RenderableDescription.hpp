#pragma once
// Renderable descriptions: the plain script objects from which the board, entity and
// simulation modules build renderables. `createRenderable` reads one on the script thread
// into a new renderable of the right kind, recording the textures, shaders and font it
// names as pending names; `resolveRenderableResources` (renderables/RenderableResources.hpp) loads
// them later on the process thread.
//
// Reading conventions. A key is "given" when its value is truthy, "present" when the
// object has the property whatever its value. Numbers are the script number conversion
// narrowed to float, integers the 32-bit integer conversion. Colours are read by the
// shared colour reader (UserInterfaceParsers.hpp) and a colour it refuses rejects the
// description. Arrays are bounded before anything is reserved or walked.
//
// Errors: every failure is an exception (std::runtime_error with the texts below, or a
// qjs::exception carrying the script engine's error); the half-built renderable is
// released and nothing else has changed.
//
// Threads: script thread of the board whose script passed the description.
#include <cstdint>
#include <glm/vec4.hpp>
#include <memory>
#include <string>
#include <vector>

#include "renderables/ExportedRecords.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/Renderable.hpp"
#include "scripting/Binding.hpp"

namespace Velmoradin::Scripting {

inline constexpr const char* ReceivesLightUnsupported = "receivesLight is not supported by this renderable type";
inline constexpr const char* ReceivesLightWithShader = "receivesLight cannot be combined with a custom shader";
inline constexpr const char* TextSizeOutOfRange = "Text size must be from 1 to 1024";
inline constexpr const char* TileDataLengthMismatch = "Tile data length must equal the map's columns times rows";
inline constexpr const char* TileMapTooLarge = "Tile map size must be whole columns and rows, at most 1048576 cells";
inline constexpr const char* TileDataNotArray = "an array of tile ids";
inline constexpr std::uint32_t MaxTextSize = 1024;
inline constexpr std::uint32_t MaxTileCells = 1u << 20;
inline constexpr std::uint32_t MaxFrames = 65536;

// Never null; throws on every failure.
std::shared_ptr<Orvek::Renderable> createRenderable(const qjs::Value& description);

// The object has the property (own or inherited); false for primitives.
bool hasProperty(const qjs::Value& object, const char* name);
// Without "-", "_" and blanks, ASCII letters in lower case.
std::string normalizeRenderOption(std::string word);
// 1 (data) for the number 1 and the words "data", "linear", "datalinear",
// "datalinearnopremul"; 0 (colour) for everything else.
int textureSemanticFromValue(const qjs::Value& value);
// The description's blend option: a number 1..3 as it stands, words as the shared reader
// reads them; anything else 0 (premultiplied alpha).
int blendModeFromValue(const qjs::Value& value);
// The colour reader of point lights (the shared colour reader): writes `out` only on
// success.
bool readPolylineColour(const qjs::Value& value, glm::vec4& out);

// The tile ids of a "tileData" value (and of `setMapData`): an array of at most
// MaxTileCells numbers, each the low 16 bits of its 32-bit integer conversion (65537 is 1).
// A value that is not an array, or an element no number conversion reads, throws a
// TypeError naming the key and the value.
std::vector<std::uint16_t> readTileIds(const qjs::Value& ids);
// The particle frames of a "frames" list (and of `setParticleFrames`): each {min, max} or
// {aabb: {min, max}}, at most MaxFrames; a frame or corner that is missing or null throws a
// TypeError naming the key ("frames[2].min") and the value.
std::vector<Orvek::ParticleFrame> readParticleFrames(const qjs::Value& list);

}  // namespace Velmoradin::Scripting
