// A claimant that dies or is cut off in the middle of a hand-over. This test process is the
// offering board A, stepped here as a board's loop steps it; board B runs in the program, a
// process of its own, mirrors A's ship and is killed (SIGKILL) once it holds A's offer,
// right after it claimed it, or as soon as A granted the claim; or it closes its connection
// 500 ms after the grant made the ship its own; or a proxy between the two blacks the link
// out for 8 seconds 0.1 s after the grant. A never owns the ship and mirrors it at once,
// and the two boards never both own it: the ship ends with exactly one of them, or (B
// killed holding the grant) with neither.
#include <gtest/gtest.h>
#include <enet/enet.h>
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
#include "support/UdpProxy.hpp"

namespace {

using namespace std::chrono_literals;
using ReplicationTest::Board;
using Velmoradin::BoardReplication;

// B: mirrors uid 4242 and says so; on A's offer either says "offered" or claims it, lets
// the claim leave and says "claimed"; then waits to be killed.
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
  await Net.setEventDispatch({ messageEvents: true, entityLifecycleEvents: true });
  const granted = eventOnce('entityOwnershipChanged');
  info('mirrored');
  const offer = await offered;
  if (args[1] === 'wait') {
    info('offered');
    await pause(60000);
  }
  await Net.ackEntityOwnershipOffer(offer.connectionId, offer.remoteEntityId, mirror);
  await pause(50);
  info('claimed');
  if (args[1] === 'claim') await pause(60000);
  const changed = await granted;
  info('granted uid ' + changed.uid + ' owned ' + changed.owned);
  if (args[1] === 'disconnect') {
    await pause(500);
    await Net.disconnect(id);
  }
  // After a blackout ENet's backed-off retransmissions may take twice its time-out to give up.
  const ended = async () => !(await Net.listConnections()).find((c) => c.id === id).connected;
  for (let i = 0; i < 400 && !(await ended()); ++i) await pause(100);
  info('B owns ' + (await Net.isEntityOwned(mirror)));
  await pause(60000);
)";

// B in its own process, killed once it printed `killRow` (or, for `AtTheEnd`, whether it
// owns the ship once its connection ended), or by `killNow`.
class Claimant {
public:
    static constexpr const char* AtTheEnd = "at the end";
    std::atomic<bool> mirrored{false};
    std::atomic<bool> killed{false};
    TestSupport::ProcessResult result;

    std::atomic<bool> granted{false};
    std::atomic<int> ownsAtTheEnd{-1};  // B's ownership once its connection ended

    Claimant(std::uint16_t port, const std::string& mode, const std::string& killRow) {
        runner = std::thread([this, port, mode, killRow] {
            TestSupport::ProcessOptions options;
            options.timeout = 60s;
            options.onOutput = [this, killRow](int id, const std::string& out) {
                pid = id;
                if (!mirrored && TestSupport::hasRow(out, "info mirrored")) mirrored = true;
                if (!granted && TestSupport::hasRow(out, "info granted uid 4242 owned true")) granted = true;
                if (TestSupport::hasRow(out, "info B owns true")) ownsAtTheEnd = 1;
                if (TestSupport::hasRow(out, "info B owns false")) ownsAtTheEnd = 0;
                const bool due = killRow == AtTheEnd ? ownsAtTheEnd != -1
                                                     : !killRow.empty() && TestSupport::hasRow(out, killRow);
                if (!due) return false;
                killNow();
                return true;
            };
            result = TestSupport::runScript(NetworkScript::oneBoardProcess(ClaimantBody), {std::to_string(port), mode},
                                            options);
        });
    }
    ~Claimant() {
        runner.join();
        if (!killed) ADD_FAILURE() << "B was never killed; it printed:\n" << result.out << result.err;
    }
    void killNow() {
        if (killed.exchange(true)) return;
        kill(pid.load(), SIGKILL);
    }

private:
    std::atomic<int> pid{0};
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
    BoardReplication& layer = board.net.replication();

    std::uint64_t culled = 0;

    Owner() {
        ship.defineDataField("hp", Game::DataType::Int32);
        ship.setDataValueFromString("hp", 2, "12");
    }
    int holdersOfTheUid() const {
        int holders = 0;
        for (const Game::Entity* entity : board.sim.activeEntities()) holders += entity->identity.uid == 4242 ? 1 : 0;
        return holders;
    }
    // Once B mirrors the ship, offers it. B's death is then noticed within a few seconds,
    // which also sets how long after a grant A takes the ship back.
    void offerTo(const Claimant& b) {
        ASSERT_TRUE(stepUntil(board, [&] { return b.mirrored.load(); }));
        for (auto& connection : board.net.connectionList()) {
            if (connection.live()) enet_peer_timeout(connection.peer, 32, 2000, 4000);
        }
        ASSERT_TRUE(board.net.replication().offerEntityOwnership(ship.id, 4242));
    }
    // Steps until `done`, checking after every step that A never owns and mirrors the
    // ship at once nor holds two entities with its uid, and counting the culls.
    bool until(const std::function<bool()>& done) {
        return stepUntil(board, done, [this] {
            if (ship.active) ASSERT_FALSE(ship.owned && (ship.remoteBound || board.net.replication().isRemoteBoundEntity(ship.id)));
            ASSERT_LE(holdersOfTheUid(), 1);
            culled += board.net.debugStats().unownedOrphanCullsLastTick;
        });
    }
    // A owns the ship again, with the state it held.
    void expectOwning() const {
        ASSERT_TRUE(ship.active);
        EXPECT_TRUE(ship.owned);
        EXPECT_FALSE(ship.remoteBound || board.net.replication().isRemoteBoundEntity(ship.id));
        EXPECT_TRUE(board.net.shouldRunServerCodeForEntity(ship));
        EXPECT_LT(std::hypot(ship.position.x - 5.0f, ship.position.y - 5.0f), 0.01f);
        EXPECT_EQ(ship.identity.uid, 4242u);
        EXPECT_EQ(ship.identity.handle, "ship");
        std::string hp;
        EXPECT_TRUE(ship.getDataValueAsString("hp", 2, hp));
        EXPECT_EQ(hp, "12");
        EXPECT_EQ(holdersOfTheUid(), 1);
    }
};

// Killed before it could claim: A never let go of the ship, and its offer lapses.
TEST(HandoverProcess, AClaimantKilledBeforeItsClaimLeavesTheOwnerOwning) {
    Owner a;
    Claimant b(a.port, "wait", "info offered");
    a.offerTo(b);
    EXPECT_EQ(a.layer.openOwnershipOfferCount(), 1u);
    ASSERT_TRUE(a.until([&] { return b.killed.load(); }));
    ASSERT_TRUE(a.until([&] {
        EXPECT_TRUE(a.ship.owned) << "A never lets go";
        return a.layer.openOwnershipOfferCount() == 0;
    })) << "the offer expires";
    EXPECT_EQ(a.layer.drops().expiredOwnershipOffers, 1u);
    EXPECT_EQ(a.layer.drops().ownershipAcks, 0u);
    a.expectOwning();
}

// Killed right after its claim left: A ends owning the ship once it noticed B is gone,
// unless its grant had reached B before B died (then the ship went with B).
TEST(HandoverProcess, AClaimantKilledRightAfterItsClaimLeavesOneOwnerOrNone) {
    Owner a;
    Claimant b(a.port, "claim", "info claimed");
    a.offerTo(b);
    ASSERT_TRUE(a.until([&] { return b.killed.load(); }));
    ASSERT_TRUE(a.until([&] {
        return a.board.net.debugStats().disconnectedConnections == 1 && a.layer.returnableOwnershipGrantCount() == 0 &&
               (a.ship.owned || !a.ship.active);
    }));
    if (a.ship.active) {
        EXPECT_EQ(a.culled, 0u);
        a.expectOwning();
    } else {
        EXPECT_EQ(a.layer.returnedOwnerships(), 0u) << "B had acknowledged the grant";
    }
}

// Killed as soon as A granted its claim: A takes the ship back once it notices the
// connection is gone only when the grant never reached B (ENet still held it
// unacknowledged); when B had it, the ship died with B and A keeps no copy.
TEST(HandoverProcess, AClaimantKilledAfterTheGrantLeavesOneOwnerOrNone) {
    Owner a;
    Claimant b(a.port, "claim", "");
    a.offerTo(b);
    ASSERT_TRUE(a.until([&] { return a.ship.remoteBound; })) << "A grants the claim";
    EXPECT_EQ(a.layer.returnableOwnershipGrantCount(), 1u);
    b.killNow();
    ASSERT_TRUE(a.until([&] {
        return a.board.net.debugStats().disconnectedConnections == 1 && a.layer.returnableOwnershipGrantCount() == 0 &&
               (a.ship.owned || !a.ship.active);
    }));
    if (a.layer.returnedOwnerships() == 1) {
        a.expectOwning();
    } else {
        EXPECT_FALSE(a.ship.active) << "B held the grant: A's copy is culled";
    }
}

// After the grant, B owns the ship and leaves: A's copy goes, A never takes the ship back,
// and B still owns it once its connection is closed.
TEST(HandoverProcess, AClaimantThatLeavesAfterTheGrantKeepsTheEntity) {
    Owner a;
    Claimant b(a.port, "disconnect", Claimant::AtTheEnd);
    a.offerTo(b);
    ASSERT_TRUE(a.until([&] { return b.killed.load() && !a.ship.active; }));
    EXPECT_TRUE(b.granted.load());
    EXPECT_EQ(b.ownsAtTheEnd.load(), 1) << "B owns the ship";
    EXPECT_EQ(a.layer.returnedOwnerships(), 0u) << "A never took it back";
    EXPECT_EQ(a.culled, 1u) << "A's copy was culled";
}

// A blackout of both directions 0.1 s after the grant outlasts both ends' time-outs: the
// ship ends with exactly one of the two boards.
TEST(HandoverProcess, ABlackoutAfterTheGrantLeavesOneOwner) {
    Owner a;
    TestSupport::UdpProxy proxy(a.port);
    ASSERT_NE(proxy.port(), 0);
    Claimant b(proxy.port(), "blackout", Claimant::AtTheEnd);
    a.offerTo(b);
    ASSERT_TRUE(a.until([&] { return a.ship.remoteBound; })) << "A grants the claim";
    const auto granted = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.until([&] { return std::chrono::steady_clock::now() - granted >= 100ms; }));
    proxy.setBlackout(true);
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.until([&] {
        if (std::chrono::steady_clock::now() - cut >= 8s) proxy.setBlackout(false);
        return b.killed.load() && a.layer.returnableOwnershipGrantCount() == 0 &&
               a.board.net.debugStats().disconnectedConnections == 1 && (a.ship.owned || !a.ship.active);
    }));
    const bool aOwns = a.ship.active && a.ship.owned;
    const int bOwns = b.ownsAtTheEnd.load();
    ASSERT_NE(bOwns, -1);
    EXPECT_NE(aOwns, bOwns == 1) << "exactly one board owns the ship (A " << aOwns << ", B " << bOwns << ")";
    if (aOwns) a.expectOwning();
}

}  // namespace
