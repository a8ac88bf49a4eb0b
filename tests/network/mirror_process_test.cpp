// Copies that nobody updates, with real processes. This test process is the serving board
// A, stepped here as a board's loop steps it; board B runs in the program, a process of
// its own, connects to A (through a proxy where a link is cut) and mirrors A's entities.
// - A grants its only mover to B, which serves nothing back (client-server): A's copy,
//   which no state ever reaches, holds still where A gave it up.
// - A's direction to B is cut for 3.5 seconds while A's movers keep going: once states
//   reach B again, its mirrors are back within 1 unit of their owners within a second.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/NetworkScriptSupport.hpp"
#include "network/BoardReplication.hpp"
#include "network/ReplicationBoards.hpp"
#include "support/Process.hpp"
#include "support/UdpProxy.hpp"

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

constexpr int Movers = 20;
constexpr std::uint64_t FirstUid = 7000;

// B mirrors the movers and prints, every 100 ms, the time (milliseconds of the wall
// clock, which this test process reads as well) and every mirror's position in uid order.
const char* ObserverBody = R"(
  const id = await Net.connect('127.0.0.1', Number(args[0]), null);
  await connectionWhere((c) => c.id === id && c.connected);
  await Net.setFocus(id, { min: { x: -1000, y: -1000 }, max: { x: 1000, y: 1000 } });
  const mirrors = new Map();
  await until('every mirror', async () => {
    const ids = Array.from({ length: 64 }, (_, i) => i + 1);
    const active = await Promise.all(ids.map((e) => Sim.isActive(e)));
    const identities = await Promise.all(ids.map((e, i) => (active[i] ? Entity.getIdentity(e) : null)));
    identities.forEach((identity, i) => { if (identity && identity.uid >= 7000 && identity.uid < 7020) mirrors.set(identity.uid, ids[i]); });
    return mirrors.size === 20;
  });
  const order = [...mirrors.keys()].sort((x, y) => x - y).map((uid) => mirrors.get(uid));
  info('mirrored');
  for (let i = 0; i < 600; ++i) {
    if (!(await Net.listConnections()).find((c) => c.id === id).connected) break;
    const positions = await Promise.all(order.map((e) => Entity.getPosition(e)));
    info('at ' + Date.now() + ' ' + positions.map((p) => p.x.toFixed(3) + ',' + p.y.toFixed(3)).join(' '));
    await pause(100);
  }
)";

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Sample {
    double ms = 0.0;
    std::vector<Point> positions;
};

// Where the owners were at `ms`, between the two steps around it.
std::vector<Point> ownersAt(const std::vector<Sample>& history, double ms) {
    const auto after = std::lower_bound(history.begin(), history.end(), ms,
                                        [](const Sample& s, double t) { return s.ms < t; });
    if (after == history.begin()) return after->positions;
    if (after == history.end()) return history.back().positions;
    const Sample& before = *std::prev(after);
    const float t = static_cast<float>((ms - before.ms) / std::max(after->ms - before.ms, 1e-3));
    std::vector<Point> at;
    for (std::size_t i = 0; i < before.positions.size(); ++i) {
        at.push_back(Point::lerp(before.positions[i], after->positions[i], t));
    }
    return at;
}

TEST(MirrorProcess, MirrorsConvergeOnceAOneWayBlackoutEnds) {
    Board a;
    const std::uint16_t port = NetworkTest::listenAnywhere(a.net);
    TestSupport::UdpProxy proxy(port);
    std::vector<Game::Entity*> movers;
    for (int i = 0; i < Movers; ++i) {
        const float angle = 6.2831853f * static_cast<float>(i) / Movers;
        Game::Entity& mover = a.spawnWithBody(Point(static_cast<float>(i % 5) * 3.0f, static_cast<float>(i / 5) * 3.0f),
                                              FirstUid + static_cast<std::uint64_t>(i));
        // Steady courses: their deltas carry positions, not the velocities, which never change.
        b2Body_SetLinearVelocity(mover.body, {2.5f * std::cos(angle), 2.5f * std::sin(angle)});
        movers.push_back(&mover);
    }
    std::vector<Sample> history;
    const auto record = [&] {
        Sample sample{wallMs(), {}};
        for (const Game::Entity* mover : movers) sample.positions.push_back(mover->position);
        history.push_back(std::move(sample));
    };
    Peer b(proxy.port(), ObserverBody, "info mirrored");
    ASSERT_TRUE(stepUntil(a, [&] { return b.ready.load(); }));
    stepFor(a, 1500ms, record);
    proxy.setBlackoutToClient(true);
    const double cut = wallMs();
    stepFor(a, 3500ms, record);
    proxy.setBlackoutToClient(false);
    const double back = wallMs();
    stepFor(a, 3000ms, record);
    a.net.disconnectAll(0);
    b.finish();

    float before = 0.0f;
    float late = 0.0f;  // from one second after the link came back
    std::vector<std::string> after;
    int samples = 0;
    for (const std::string& row : TestSupport::logRows(b.result.out)) {
        if (row.rfind("info at ", 0) != 0) continue;
        std::istringstream words(row.substr(8));
        double ms = 0.0;
        words >> ms;
        std::vector<Point> mirrors;
        for (std::string pair; words >> pair;) {
            const std::size_t comma = pair.find(',');
            mirrors.emplace_back(std::stof(pair.substr(0, comma)), std::stof(pair.substr(comma + 1)));
        }
        if (mirrors.size() != static_cast<std::size_t>(Movers) || ms < history.front().ms + 500.0) continue;
        const std::vector<Point> owners = ownersAt(history, ms);
        float worst = 0.0f;
        for (int i = 0; i < Movers; ++i) {
            worst = std::max(worst, std::hypot(mirrors[i].x - owners[i].x, mirrors[i].y - owners[i].y));
        }
        ++samples;
        if (ms < cut) before = std::max(before, worst);
        if (ms >= back) after.push_back(std::to_string(static_cast<int>(ms - back)) + " ms: " + std::to_string(worst));
        if (ms >= back + 1000.0) late = std::max(late, worst);
    }
    ASSERT_GT(samples, 40) << b.result.out;
    std::string trace;
    for (const std::string& line : after) trace += line + "\n";
    EXPECT_LT(before, 1.0f) << "before the cut";
    EXPECT_GT(after.size(), 15u) << "B kept reporting after the link came back";
    EXPECT_LT(late, 1.0f) << "every mirror is back within 1 unit a second after the link came back; worst error by "
                             "time since then:\n"
                          << trace;
}

}  // namespace
