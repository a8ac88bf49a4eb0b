/*
 * Translates between packet bytes and frames or payload values. decodeFrame comes first on
 * receipt; its kind tells the caller which payload decoder fits. Frames and script message views
 * point into the packet's bytes without copying, so they must not outlive it. The write functions
 * check no size, so the caller provides a large enough buffer.
 */
#include "network/NetworkWire.hpp"

#include <cstring>

namespace Velmoradin::NetworkWire {
namespace {

// Going through readU32 gives floats the same byte order as the lengths, and memcpy reinterprets
// the bits without breaking aliasing rules.
float readFloat(const std::uint8_t* in) {
    const std::uint32_t bits = readU32(in);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void writeFloat(std::uint8_t* out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    writeU32(out, bits);
}

}  // namespace

// Shifts make the result independent of the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void writeU32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t readU32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool isKnownKind(std::uint8_t kind) {
    return kind >= static_cast<std::uint8_t>(NetworkProtocol::MessageType::Hello) &&
           kind <= static_cast<std::uint8_t>(NetworkProtocol::MessageType::ScriptMessage);
}

FrameError decodeFrame(const std::uint8_t* data, std::size_t length, Frame& out) {
    if (!data || length < HeaderSize || data[0] != MAGIC_0 || data[1] != MAGIC_1 || data[2] != VERSION) {
        return FrameError::BadHeader;
    }
    const std::uint64_t payloadLength = readU32(data + 4);
    // The header test has shown `length` to be at least 8, so the subtraction cannot wrap. A
    // 20-byte packet must declare exactly 12.
    if (payloadLength > MaxPayloadLength || static_cast<std::uint64_t>(length) - HeaderSize != payloadLength) {
        return FrameError::BadLength;
    }
    out.kind = data[3];
    out.payload = data + HeaderSize;
    out.payloadLength = static_cast<std::uint32_t>(payloadLength);
    // `out` is already filled, so a caller that gets UnknownKind can still read the kind.
    return isKnownKind(out.kind) ? FrameError::None : FrameError::UnknownKind;
}

void writeHeader(std::uint8_t* out, NetworkProtocol::MessageType type, std::uint32_t payloadLength) {
    out[0] = MAGIC_0;
    out[1] = MAGIC_1;
    out[2] = VERSION;
    out[3] = static_cast<std::uint8_t>(type);
    writeU32(out + 4, payloadLength);
}

bool decodeHello(const std::uint8_t* payload, std::size_t length, bool& clientOnly) {
    if (!payload || length != HelloPayloadSize) return false;
    // Any byte other than 1 is accepted and means false.
    clientOnly = payload[0] == 1;
    return true;
}

bool decodeFocus(const std::uint8_t* payload, std::size_t length, AABB& area) {
    if (!payload || length != FocusPayloadSize) return false;
    area.bounds(readFloat(payload), readFloat(payload + 4), readFloat(payload + 8), readFloat(payload + 12));
    return true;
}

bool decodeScriptMessage(const std::uint8_t* payload, std::size_t length, ScriptMessageView& out) {
    if (!payload || length < ScriptMessagePrefixSize) return false;
    const std::uint64_t room = static_cast<std::uint64_t>(length) - ScriptMessagePrefixSize;
    const std::uint64_t topicLength = readU32(payload);
    const std::uint64_t bodyLength = readU32(payload + 4);
    // The topic is checked first so that `room - topicLength` cannot wrap: with room 10 and topic
    // 4, the body may have at most 6 bytes.
    if (topicLength == 0 || topicLength > room || bodyLength > room - topicLength) return false;
    const char* text = reinterpret_cast<const char*>(payload + ScriptMessagePrefixSize);
    out.topic = std::string_view(text, static_cast<std::size_t>(topicLength));
    out.body = std::string_view(text + topicLength, static_cast<std::size_t>(bodyLength));
    return true;
}

void writeFocus(std::uint8_t* out, const AABB& area) {
    writeFloat(out, area.min.x);
    writeFloat(out + 4, area.min.y);
    writeFloat(out + 8, area.max.x);
    writeFloat(out + 12, area.max.y);
}

}  // namespace Velmoradin::NetworkWire
