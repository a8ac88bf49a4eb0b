/*
 * Builds and parses the byte payloads of the entity messages. Writers lay out a packed scalar
 * block and append the variable parts; readers decode the same field order, then check the
 * announced lengths against what is left before making views. The field lists of a writer and its
 * reader must therefore change together, along with the block size constants.
 */
#include "network/ReplicationWire.hpp"

namespace Velmoradin::NetworkProtocol {

void writeEntityDelta(std::vector<std::uint8_t>& out, EntityDeltaFields f, std::span<const std::uint8_t> blob) {
    // The fields are a by-value copy, so the caller's blobLength stays as it was.
    f.blobLength = static_cast<std::uint32_t>(blob.size());
    // Clearing keeps the capacity, so a reused buffer need not allocate again. The blob must not
    // point into this buffer, which is overwritten before the blob is copied.
    out.clear();
    out.reserve(EntityDeltaBlockSize + blob.size());
    appendScalars(out, f.entityId, f.uid, f.revision, f.changeFlags, f.originX, f.originY, f.x, f.y, f.rotation,
                  f.linearVelocityX, f.linearVelocityY, f.angularVelocity, f.travelAngle, f.travelSpeed, f.blobLength);
    out.insert(out.end(), blob.begin(), blob.end());
}

void writeEntityFullState(std::vector<std::uint8_t>& out, EntityFullStateFields f, std::string_view scriptType,
                          std::span<const std::uint8_t> blob) {
    f.scriptTypeLength = static_cast<std::uint32_t>(scriptType.size());
    f.blobLength = static_cast<std::uint32_t>(blob.size());
    out.clear();
    out.reserve(EntityFullStateBlockSize + scriptType.size() + blob.size());
    appendScalars(out, f.entityId, f.uid, f.revision, f.replicationGeneration, f.originX, f.originY, f.x, f.y,
                  f.rotation, f.linearVelocityX, f.linearVelocityY, f.angularVelocity, f.travelAngle, f.travelSpeed,
                  f.bodyType, f.bodyFlags, f.scriptTypeLength, f.blobLength);
    // The script type goes before the blob without a terminator; only the two lengths in the block
    // tell the reader where each ends.
    out.insert(out.end(), scriptType.begin(), scriptType.end());
    out.insert(out.end(), blob.begin(), blob.end());
}

void writeEntityDespawn(std::uint8_t (&out)[EntityDespawnSize], const EntityDespawnFields& f) {
    // Copied field by field because the struct may have padding after entityId, while the wire has
    // none: 4 + 8 + 1 = 13 bytes.
    std::memcpy(out, &f.entityId, 4);
    std::memcpy(out + 4, &f.uid, 8);
    out[12] = f.destroyed;
}

void writeEntityFullRequest(std::uint8_t (&out)[EntityFullRequestSize], std::uint32_t entityId) {
    std::memcpy(out, &entityId, 4);
}

bool readEntityDelta(std::span<const std::uint8_t> payload, EntityDeltaFields& f, std::span<const std::uint8_t>& blob) {
    std::size_t offset = 0;
    if (!decodeScalars(payload, offset, f.entityId, f.uid, f.revision, f.changeFlags, f.originX, f.originY, f.x, f.y,
                       f.rotation, f.linearVelocityX, f.linearVelocityY, f.angularVelocity, f.travelAngle,
                       f.travelSpeed, f.blobLength)) {
        return false;
    }
    // A successful decode leaves offset within the payload, so the subtraction cannot wrap. An
    // 80-byte payload has 8 bytes after the 72-byte block: a blobLength of 8 passes, 9 is refused
    // with the fields already filled in but blob untouched.
    if (static_cast<std::uint64_t>(f.blobLength) > payload.size() - offset) return false;
    blob = payload.subspan(offset, f.blobLength);
    return true;
}

bool readEntityFullState(std::span<const std::uint8_t> payload, EntityFullStateFields& f, std::string_view& scriptType,
                         std::span<const std::uint8_t>& blob) {
    std::size_t offset = 0;
    if (!decodeScalars(payload, offset, f.entityId, f.uid, f.revision, f.replicationGeneration, f.originX, f.originY,
                       f.x, f.y, f.rotation, f.linearVelocityX, f.linearVelocityY, f.angularVelocity, f.travelAngle,
                       f.travelSpeed, f.bodyType, f.bodyFlags, f.scriptTypeLength, f.blobLength)) {
        return false;
    }
    const std::uint64_t rest = payload.size() - offset;
    if (static_cast<std::uint64_t>(f.scriptTypeLength) > rest) return false;
    // The check above keeps this subtraction from wrapping. With 12 bytes left and a script type
    // of 10, the blob may take at most 2.
    if (static_cast<std::uint64_t>(f.blobLength) > rest - f.scriptTypeLength) return false;
    scriptType = std::string_view(reinterpret_cast<const char*>(payload.data() + offset), f.scriptTypeLength);
    blob = payload.subspan(offset + f.scriptTypeLength, f.blobLength);
    return true;
}

bool readEntityDespawn(std::span<const std::uint8_t> payload, EntityDespawnFields& f) {
    // The size must match exactly, so trailing bytes are refused here, unlike in deltas and full
    // states. The destroyed byte is stored as received, whatever its value.
    if (payload.size() != EntityDespawnSize) return false;
    std::size_t offset = 0;
    return decodeScalars(payload, offset, f.entityId, f.uid, f.destroyed);
}

bool readEntityFullRequest(std::span<const std::uint8_t> payload, std::uint32_t& entityId) {
    if (payload.size() != EntityFullRequestSize) return false;
    std::size_t offset = 0;
    return decodeScalars(payload, offset, entityId);
}

}  // namespace Velmoradin::NetworkProtocol
