// Copies that nobody updates, with real processes. This test process is the serving board
// A, stepped here as a board's loop steps it; board B runs in the program, a process of
// its own, connects to A and mirrors A's entities.
// - A grants its only mover to B, which serves nothing back (client-server): A's copy,
//   which no state ever reaches, holds still where A gave it up.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "modules/NetworkScriptSupport.hpp"
#include "network/BoardReplication.hpp"
#include "network/ReplicationBoards.hpp"
#include "support/Process.hpp"

namespace {

using namespace std::chrono_literals;
using ReplicationTest::Board;

const char* Imports = "import * as Sim from 'Velmoradin/Simulation';\n"
                      "import * as Entity from 'Velmoradin/Entity';\n";

// B in its own process, running `body` (args[0]: the port to dial) until it ends; rows it
// prints are watched for `readyRow`.
class Peer {
public:
    std::atomic<bool> ready{false};
    TestSupport::ProcessResult result;

    Peer(std::uint16_t port, const std::string& body, const std::string& readyRow) {
        runner = std::thread([this, port, body, readyRow] {
            const std::string host = NetworkScript::hostScript(R"(
  const done = eventOnce('childDone');
  const child = await Board.create();
  await Board.start(child, { bootstrap: 'b.js', args: [args[0]] });
  await done;
)");
            TestSupport::ProcessOptions options;
            options.timeout = 60s;
            options.onOutput = [this, readyRow](int id, const std::string& out) {
                pid = id;
                if (!ready && TestSupport::hasRow(out, readyRow)) ready = true;
                return false;
            };
            result = TestSupport::runScript({{"index.js", host}, {"b.js", Imports + NetworkScript::childScript(body)}},
                                            {std::to_string(port)}, options);
        });
    }
    // Waits for the process to end (B leaves once A closed the connection).
    void finish() {
        if (runner.joinable()) runner.join();
    }
    ~Peer() {
        if (runner.joinable()) {
            if (pid != 0) kill(pid.load(), SIGKILL);
            runner.join();
        }
    }

private:
    std::atomic<int> pid{0};
    std::thread runner;
};

// What B runs after its work: it stays until A closes the connection.
const char* UntilClosed = R"(
  for (let i = 0; i < 600; ++i) {
    if (!(await Net.listConnections()).find((c) => c.id === id).connected) break;
    await pause(50);
  }
)";

// Steps the board in real time, as its loop would: the network every millisecond, the
// simulation 30 times a second (`each` after every step), until `done` holds or `limit`
// has passed; false when `done` never held.
bool stepPaced(Board& board, std::chrono::milliseconds limit, const std::function<bool()>& done,
               const std::function<void()>& each = {}) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    auto next = Clock::now();
    while (Clock::now() < end) {
        if (Clock::now() >= next) {
            board.step();
            next += std::chrono::microseconds(33'333);
            if (each) each();
            if (done && done()) return true;
        } else {
            board.net.poll(0);
            board.net.flush();
        }
        usleep(1000);
    }
    return false;
}

// Until `done`; false when the generous limit (it only catches hangs) ran out.
bool stepUntil(Board& board, const std::function<bool()>& done) { return stepPaced(board, 45s, done); }

// For a stretch of wall time: the length of a scenario, not a check.
void stepFor(Board& board, std::chrono::milliseconds length, const std::function<void()>& each = {}) {
    stepPaced(board, length, {}, each);
}

// B mirrors uid 4242, claims it when A offers it, and stays.
const char* ClaimantBody = R"(
  const id = await Net.connect('127.0.0.1', Number(args[0]), null);
  await connectionWhere((c) => c.id === id && c.connected);
  await Net.setFocus(id, { min: { x: -1000, y: -1000 }, max: { x: 1000, y: 1000 } });
  await Net.setEventDispatch({ messageEvents: true, entityLifecycleEvents: true });
  const offered = eventOnce('ownershipTransferOffered');
  const granted = eventOnce('entityOwnershipChanged');
  const findMirror = async () => {
    for (let e = 1; e <= 16; ++e) {
      if ((await Sim.isActive(e)) && (await Entity.getIdentity(e)).uid === 4242) return e;
    }
    return 0;
  };
  const mirror = await until('the mirror', findMirror);
  info('mirrored');
  const offer = await offered;
  await Net.ackEntityOwnershipOffer(offer.connectionId, offer.remoteEntityId, mirror);
  const changed = await granted;
  info('granted uid ' + changed.uid + ' owned ' + changed.owned);
)";

// Client-server: B serves nothing to A, so no state ever reaches A's copy after the grant.
TEST(MirrorProcess, ACopyGivenAwayHoldsStill) {
    Board a;
    const std::uint16_t port = NetworkTest::listenAnywhere(a.net);
    Game::Entity& ship = a.spawnWithBody(Point(5, 5), 4242);
    b2Body_SetLinearVelocity(ship.body, {2.0f, 0.0f});
    b2Body_SetAngularVelocity(ship.body, 1.0f);
    Peer b(port, std::string(ClaimantBody) + UntilClosed, "info mirrored");
    ASSERT_TRUE(stepUntil(a, [&] { return b.ready.load(); }));
    ASSERT_TRUE(a.net.replication().offerEntityOwnership(ship.id, 4242));
    ASSERT_TRUE(stepUntil(a, [&] { return ship.remoteBound; })) << "A grants the claim";
    const Point givenUp = ship.position;
    stepFor(a, 1500ms);
    EXPECT_TRUE(ship.active && !ship.owned && a.net.replication().isRemoteBoundEntity(ship.id))
        << "A holds its copy as a mirror of B's entity";
    EXPECT_LT(std::hypot(ship.position.x - givenUp.x, ship.position.y - givenUp.y), 0.01f)
        << "A's copy holds still; it was at (" << givenUp.x << ", " << givenUp.y << ") and is at (" << ship.position.x
        << ", " << ship.position.y << ")";
    const b2Vec2 velocity = b2Body_GetLinearVelocity(ship.body);
    EXPECT_EQ(velocity.x, 0.0f);
    EXPECT_EQ(velocity.y, 0.0f);
    EXPECT_EQ(b2Body_GetAngularVelocity(ship.body), 0.0f);
    a.net.disconnectAll(0);
    b.finish();
    EXPECT_TRUE(TestSupport::hasRow(b.result.out, "info granted uid 4242 owned true")) << b.result.out;
}

}  // namespace
