// Focus areas of connections, the board's area in the shared world, and the gates that
// say where this board runs server code.
#include "network/BoardNetwork.hpp"
#include "network/BoardReplication.hpp"

namespace Velmoradin {

// A focus that cannot be sent is not kept either, so that a failure changes nothing.
BoardNetwork::FocusResult BoardNetwork::setFocus(std::uint32_t id, const AABB& area) {
    ConnectionState* connection = findById(id);
    if (!connection) return FocusResult::NotFound;
    const bool hadFocus = connection->hasFocus;
    const bool hadHeldFocus = connection->hasHeldFocus;
    const AABB previous = connection->focus;
    connection->focus = area;
    connection->hasFocus = true;
    connection->hasHeldFocus = false;  // this board's own choice outranks what the peer sent
    if (!connection->connected || heldBack(*connection)) return FocusResult::Done;
    if (sendFocusPacket(*connection)) return FocusResult::Done;
    connection->focus = previous;
    connection->hasFocus = hadFocus;
    connection->hasHeldFocus = hadHeldFocus;
    return FocusResult::SendFailed;
}

bool BoardNetwork::clearFocus(std::uint32_t id) {
    ConnectionState* connection = findById(id);
    if (!connection) return false;
    connection->hasFocus = false;
    return true;
}

void BoardNetwork::setBoardArea(const AABB& area) {
    boardArea = area;
    hasBoardArea = true;
}

void BoardNetwork::clearBoardArea() {
    hasBoardArea = false;
    boardArea = AABB(0, 0, 0, 0);
}

Point BoardNetwork::localToWorld(Point point) const { return hasBoardArea ? boardArea.min + point : point; }

Point BoardNetwork::worldToLocal(Point point) const { return hasBoardArea ? point - boardArea.min : point; }

bool BoardNetwork::shouldRunServerCode(Point local) const {
    if (clientOnly) return false;
    if (!hasBoardArea) return true;
    const Point world = localToWorld(local);
    return boardArea.min.x <= world.x && world.x < boardArea.max.x && boardArea.min.y <= world.y &&
           world.y < boardArea.max.y;
}

bool BoardNetwork::shouldRunServerCodeForEntity(const Game::Entity& entity) const {
    return replicationLayer->shouldRunServerCodeForEntity(entity);
}

}  // namespace Velmoradin
