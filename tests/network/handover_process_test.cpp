// A peer that dies in the middle of a hand-over. This test process is the offering board
// A, stepped here as a board's loop steps it; board B runs in the program, a process of
// its own, mirrors A's ship and is killed (SIGKILL) once it holds A's offer, or right
// after it claimed it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
using Velmoradin::BoardReplication;

// B: mirrors uid 4242 and says so; on A's offer either says "offered" or claims it, lets
// the acknowledgement leave and says "claimed"; then waits to be killed.
const char* ClaimantBody = R"(
  const id = await Net.connect('127.0.0.1', Number(args[0]), null);
  await connectionWhere((c) => c.id === id && c.connected);
  await Net.setFocus(id, { min: { x: -100, y: -100 }, max: { x: 100, y: 100 } });
  await Net.setEventDispatch({ messageEvents: true });
  const offered = eventOnce('ownershipTransferOffered');
  const findMirror = async () => {
    for (let e = 1; e <= 16; ++e) {
      if ((await Sim.isActive(e)) && (await Entity.getIdentity(e)).uid === 4242) return e;
    }
    return 0;
  };
  const mirror = await until('the mirror', findMirror);
  info('mirrored');
  const offer = await offered;
  if (args[1] === 'claim') {
    await Net.ackEntityOwnershipOffer(offer.connectionId, offer.remoteEntityId, mirror);
    await pause(200);
    info('claimed');
  } else {
    info('offered');
  }
  await pause(60000);
)";

// B in its own process, killed once it printed `killRow`.
class Claimant {
public:
    std::atomic<bool> mirrored{false};
    std::atomic<bool> killed{false};
    TestSupport::ProcessResult result;

    Claimant(std::uint16_t port, const std::string& mode, const std::string& killRow) {
        runner = std::thread([this, port, mode, killRow] {
            const std::string host = NetworkScript::hostScript(R"(
  const done = eventOnce('childDone');
  const child = await Board.create();
  await Board.start(child, { bootstrap: 'b.js', args: [args[0], args[1]] });
  await done;
)");
            const std::string imports = "import * as Sim from 'Velmoradin/Simulation';\n"
                                        "import * as Entity from 'Velmoradin/Entity';\n";
            TestSupport::ProcessOptions options;
            options.timeout = 40s;
            options.onOutput = [this, killRow](int pid, const std::string& out) {
                if (!mirrored && TestSupport::hasRow(out, "info mirrored")) mirrored = true;
                if (!TestSupport::hasRow(out, killRow)) return false;
                kill(pid, SIGKILL);
                killed = true;
                return true;
            };
            result = TestSupport::runScript({{"index.js", host}, {"b.js", imports + NetworkScript::childScript(ClaimantBody)}},
                                            {std::to_string(port), mode}, options);
        });
    }
    ~Claimant() {
        runner.join();
        if (!killed) ADD_FAILURE() << "B was never killed; it printed:\n" << result.out << result.err;
    }

private:
    std::thread runner;
};

// Steps the board until `done` holds, checking `invariant` after every step; false when
// the generous limit (it only catches hangs) ran out.
bool stepUntil(Board& board, const std::function<bool()>& done, const std::function<void()>& invariant = {}) {
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    while (std::chrono::steady_clock::now() < deadline) {
        board.step();
        if (invariant) invariant();
        if (done()) return true;
        usleep(1000);
    }
    return false;
}

struct Owner {
    Board board;
    std::uint16_t port = NetworkTest::listenAnywhere(board.net);
    Game::Entity& ship = board.spawnWithBody(Point(5, 5), 4242);
    BoardReplication& layer = board.net.replicationLayer();

    Owner() {
        ship.defineDataField("hp", Game::DataType::Int32);
        ship.setDataValueFromString("hp", 2, "12");
    }
    int holdersOfTheUid() const {
        int holders = 0;
        for (const Game::Entity* entity : board.sim.activeEntities()) holders += entity->identity.uid == 4242 ? 1 : 0;
        return holders;
    }
};

// Killed before it could acknowledge: A never let go of the ship, and its offer lapses.
TEST(HandoverProcess, AClaimantKilledBeforeItsAcknowledgementLeavesTheOwnerOwning) {
    Owner a;
    Claimant b(a.port, "wait", "info offered");
    ASSERT_TRUE(stepUntil(a.board, [&] { return b.mirrored.load(); }));
    ASSERT_TRUE(a.board.net.offerEntityOwnership(a.ship.id, 4242));
    EXPECT_EQ(a.layer.openOwnershipOfferCount(), 1u);
    ASSERT_TRUE(stepUntil(a.board, [&] { return b.killed.load(); }));

    const auto owning = [&] {
        ASSERT_TRUE(a.ship.active && a.ship.owned);
        ASSERT_FALSE(a.ship.remoteBound || a.board.net.isRemoteBoundEntity(a.ship.id));
    };
    ASSERT_TRUE(stepUntil(a.board, [&] { return a.layer.openOwnershipOfferCount() == 0; }, owning)) << "the offer expires";
    EXPECT_EQ(a.layer.drops().expiredOwnershipOffers, 1u);
    EXPECT_EQ(a.layer.drops().ownershipAcks, 0u);
    EXPECT_TRUE(a.board.net.shouldRunServerCodeForEntity(a.ship));
    EXPECT_EQ(a.ship.position, Point(5, 5));
    EXPECT_EQ(a.ship.identity.uid, 4242u);
    EXPECT_EQ(a.ship.identity.handle, "ship");
    std::string hp;
    EXPECT_TRUE(a.ship.getDataValueAsString("hp", 2, hp));
    EXPECT_EQ(hp, "12");
    EXPECT_EQ(a.holdersOfTheUid(), 1);
}

// Killed right after its acknowledgement left: A hands the ship over, so the ship is now a
// replica of B's, and goes with B: once A notices the connection is gone the replica is
// detached and, owned by no one, culled about a second later. A never holds an owned and
// a bound view of it at once, nor two entities with its uid.
TEST(HandoverProcess, AClaimantKilledRightAfterItsAcknowledgementTakesTheEntityAlong) {
    Owner a;
    Claimant b(a.port, "claim", "info claimed");
    ASSERT_TRUE(stepUntil(a.board, [&] { return b.mirrored.load(); }));
    ASSERT_TRUE(a.board.net.offerEntityOwnership(a.ship.id, 4242));
    bool demoted = false;
    std::uint64_t culled = 0;
    const auto oneView = [&] {
        if (a.ship.active) {
            ASSERT_FALSE(a.ship.owned && (a.ship.remoteBound || a.board.net.isRemoteBoundEntity(a.ship.id)));
            demoted = demoted || a.ship.remoteBound;
        }
        ASSERT_LE(a.holdersOfTheUid(), 1);
        culled += a.board.net.debugStats().unownedOrphanCullsLastTick;
    };
    ASSERT_TRUE(stepUntil(a.board, [&] { return b.killed.load(); }, oneView));
    ASSERT_TRUE(stepUntil(a.board, [&] { return !a.ship.active; }, oneView));
    EXPECT_TRUE(demoted) << "the acknowledgement arrived before B died";
    EXPECT_EQ(culled, 1u);
    EXPECT_EQ(a.holdersOfTheUid(), 0);
    EXPECT_EQ(a.board.net.debugStats().disconnectedConnections, 1u);
    EXPECT_EQ(a.layer.drops().ownershipAcks, 0u);
}

}  // namespace
