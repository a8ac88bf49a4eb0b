#pragma once
// The wire format between two board endpoints: an 8-byte header ("VQ", version, message
// kind, little-endian payload length) in front of every ENet packet, and the payloads the
// endpoint itself reads (Hello, Focus, ScriptMessage).
//
// The decoders take bytes a remote peer chose: every length is checked against the bytes
// actually present, in 64-bit arithmetic, before anything is read.
//
// Threads: plain functions without state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Point.hpp"

namespace Velmoradin {

namespace NetworkWire {

inline constexpr std::uint8_t MAGIC_0 = 0x56;  // "V"
inline constexpr std::uint8_t MAGIC_1 = 0x51;  // "Q"
inline constexpr std::uint8_t VERSION = 2;
inline constexpr std::size_t HeaderSize = 8;
inline constexpr std::uint32_t MaxPayloadLength = 16'777'216;
inline constexpr std::size_t HelloPayloadSize = 1;
inline constexpr std::size_t FocusPayloadSize = 16;
inline constexpr std::size_t ScriptMessagePrefixSize = 8;

}  // namespace NetworkWire

namespace NetworkProtocol {

enum class MessageType : std::uint8_t {
    Hello = 1,
    Focus = 2,
    EntityDelta = 3,
    EntityDespawn = 4,
    EntityFullRequest = 5,
    EntityFullState = 6,
    ScriptMessage = 7,
};

}  // namespace NetworkProtocol

namespace NetworkWire {

// Why a received packet was not taken; `None` for a well-formed frame.
enum class FrameError : std::uint8_t {
    None,
    BadHeader,       // null, shorter than the header, wrong magic or version
    BadLength,       // payload length over the limit, or not the bytes that follow
    UnknownKind,     // a message kind this protocol does not define
};

struct Frame {
    std::uint8_t kind = 0;
    const std::uint8_t* payload = nullptr;
    std::uint32_t payloadLength = 0;
};

struct ScriptMessageView {
    std::string_view topic;
    std::string_view body;
};

// Checks header and length; the kind is reported as UnknownKind only when the header and
// length are sound, so a frame is judged by its framing first.
FrameError decodeFrame(const std::uint8_t* data, std::size_t length, Frame& out);
bool isKnownKind(std::uint8_t kind);

// Writes the 8 header bytes for a payload of `payloadLength` bytes.
void writeHeader(std::uint8_t* out, NetworkProtocol::MessageType type, std::uint32_t payloadLength);

// Payload decoders: false when the payload does not have the kind's shape.
bool decodeHello(const std::uint8_t* payload, std::size_t length, bool& clientOnly);
// The four floats, ordered per axis into a box.
bool decodeFocus(const std::uint8_t* payload, std::size_t length, AABB& area);
// Topic of at least one byte and a body within the payload; trailing bytes are ignored.
bool decodeScriptMessage(const std::uint8_t* payload, std::size_t length, ScriptMessageView& out);

// Little-endian helpers.
void writeU32(std::uint8_t* out, std::uint32_t value);
std::uint32_t readU32(const std::uint8_t* in);
void writeFocus(std::uint8_t* out, const AABB& area);

}  // namespace NetworkWire

}  // namespace Velmoradin
