// Three boards, each in a process of its own, hand entities round a ring through lossy
// links (tests/support/UdpProxy.hpp, one relay per connection, 0 to 50% of the datagrams
// lost from the first hand-over on) that are blacked out, in one direction or both, at every step of a hand-over: the
// claim, the grant and the grant's arrival. Board 0 starts with all the entities; every
// board offers what it owns, and the next board in the ring claims it; owners keep their
// entities moving round small circles. Once the boards stop offering and moving and the
// links are sound again, every entity is owned by exactly one board and every other
// board's copy of it lies within 1 unit of it; two boards owned one at once (a
// confirmation lost, the grant taken back, and a contest settling it) and an entity went
// without an owner no longer than the reference allows, for the longest cut made.
//
// The run lasts VELMORADIN_RING_RUN_MS milliseconds (6,000 by default, counted from when
// each board reaches both neighbours, and then until the board has taken or given an
// entity, for at most 30 s more) with blackouts of up to VELMORADIN_RING_BLACKOUT_MS
// (2,500), the worst link losing VELMORADIN_RING_LOSS_PERCENT (25) and the relays seeded
// with VELMORADIN_RING_SEED (1), so that longer and lossier runs can be made outside the
// suite; the figures are printed, and what each board printed when the run failed or
// VELMORADIN_RING_TRANSCRIPT is 1. Each board picks its own port (the relays learn it from the board),
// so that runs in parallel never collide on one.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/NetworkScriptSupport.hpp"
#include "network/BoardReplication.hpp"
#include "network/NetworkTestSupport.hpp"
#include "support/Process.hpp"
#include "support/UdpProxy.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Boards = 3;
constexpr int Entities = 6;
constexpr std::uint64_t FirstUid = 7001;

// One board of the ring: listens on a port it finds free and says which, connects to the
// next and the previous board through the relays args[1] and args[2] (again whenever a
// connection is lost), offers what it owns once it held it a moment, and claims what the
// previous board offers on the connection its copies come by. args[3] ms after both links
// first carry focus it stops offering and moving, says "quiet" and then reports every
// 300 ms the uids it owns and where its copies of them are, until it is killed.
const char* RingBody = R"(
  const me = Number(args[0]);
  const runMs = Number(args[3]);
  const entities = Number(args[4]);
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 40000);
    try { await Net.listen(port, null); info('listening ' + port); break; } catch (e) {}
  }
  await Net.setEventDispatch({ messageEvents: true });
  const everywhere = { min: { x: -1000, y: -1000 }, max: { x: 1000, y: 1000 } };
  const links = [Number(args[1]), Number(args[2])].map((port) => ({ port, id: 0, since: 0, focused: false }));
  const keepConnected = async () => {
    const list = await Net.listConnections();
    for (const link of links) {
      const c = list.find((c) => c.id === link.id);
      if (c && c.connected) {
        if (!link.focused) { await Net.setFocus(link.id, everywhere); link.focused = true; info('link ' + link.port + ' up'); }
        continue;
      }
      if (c && !link.focused && Date.now() - link.since < 8000) continue;  // still connecting
      if (c) { try { await Net.disconnect(link.id); } catch (e) {} }
      if (link.id !== 0) info('link ' + link.port + ' down');
      link.id = await Net.connect('127.0.0.1', link.port, null);
      link.since = Date.now();
      link.focused = false;
    }
  };
  const ours = (uid) => uid >= 7001 && uid < 7001 + entities;
  // Mirrors have no shapes for Sim.query to find, so ids are asked one by one: ids are
  // never reused, and every mirror culled and made again takes a new one, so the ids
  // asked reach past the highest one seen yet.
  let highest = 0;
  const scan = async () => {
    const candidates = Array.from({ length: highest + 48 }, (_, i) => i + 1);
    const active = await Promise.all(candidates.map((e) => Sim.isActive(e)));
    const ids = candidates.filter((e, i) => active[i]);
    highest = Math.max(highest, ...ids);
    const rows = await Promise.all(ids.map(async (e) => {
      const [identity, owned] = await Promise.all([Entity.getIdentity(e), Net.isEntityOwned(e)]);
      return { e, uid: identity.uid, owned };
    }));
    return rows.filter((r) => ours(r.uid));
  };
  if (me === 0) {
    for (let i = 0; i < entities; ++i) {
      const e = await Sim.spawn({ body: { type: 'dynamic', fixture: { type: 'circle', radius: 0.5 } },
                                  position: { x: 10 * i, y: 0 } });
      await Entity.setIdentity(e, { uid: 7001 + i, handle: 'crate' });
    }
  }
  on('ownershipTransferOffered', async (offer) => {
    if (offer.connectionId !== links[1].id || !ours(offer.uid)) return;
    const mine = (await scan()).find((r) => r.uid === offer.uid && !r.owned);
    if (!mine) { info('no mirror of ' + offer.uid); return; }
    try { await Net.ackEntityOwnershipOffer(offer.connectionId, offer.remoteEntityId, mine.e); } catch (e) { info('claim ' + offer.uid + ' ' + describe(e)); }
  });
  // The run is timed from when both links first carry focus: a loaded machine can take
  // seconds to start three boards and connect them.
  let start;
  const heldSince = new Map();
  let quiet = false;
  let reportedHighest = 0;
  let ownedAtStart;
  let moved = false;
  for (;;) {
    await keepConnected();
    const now = Date.now();
    if (start === undefined && links.every((link) => link.focused)) start = now;
    const rows = await scan();
    const owned = rows.filter((r) => r.owned).map((r) => r.uid).sort().join(',');
    if (start !== undefined && ownedAtStart === undefined) ownedAtStart = owned;
    else if (ownedAtStart !== undefined && owned !== ownedAtStart) moved = true;
    // A loaded machine can lose every claim of the run to the cuts: the run goes on until
    // this board has taken or given an entity, for at most half a minute more.
    if (!quiet && start !== undefined && now - start >= runMs && (moved || now - start >= runMs + 30000)) {
      quiet = true;
      info('quiet');
    }
    if (quiet) {
      const where = await Promise.all(rows.map(async (r) => {
        if (r.owned) await Entity.setLinearVelocity(r.e, { x: 0, y: 0 });
        const [p, bound] = await Promise.all([Entity.getPosition(r.e), Net.isEntityRemoteBound(r.e)]);
        return r.uid + '@' + p.x.toFixed(2) + '@' + p.y.toFixed(2) + '@' + r.e + (r.owned ? 'o' : '') + (bound ? 'b' : '');
      }));
      if (highest !== reportedHighest) { reportedHighest = highest; info('highest id ' + highest); }
      info('where ' + me + ' ' + where.sort().join(','));
      info('own ' + me + ' ' + rows.filter((r) => r.owned).map((r) => r.uid).sort().join(','));
      await pause(300);
      continue;
    }
    for (const r of rows) {
      if (!r.owned) { heldSince.delete(r.e); continue; }
      const turn = now / 1000 + r.uid;  // round a circle of radius 2 in about 6 s
      await Entity.setLinearVelocity(r.e, { x: 2 * Math.cos(turn), y: 2 * Math.sin(turn) });
      const since = heldSince.get(r.e);
      if (since === undefined) { heldSince.set(r.e, now - Math.random() * 600); continue; }
      if (now - since < 1000) continue;
      heldSince.set(r.e, now);  // offered again a second later should no one take it
      try { await Net.offerEntityOwnership(r.e); } catch (e) { info('offer ' + r.uid + ' ' + describe(e)); }
    }
    await pause(100);
  }
)";

std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// What the boards' ownership lines say happened to each uid, timed as the lines came
// (within the 50 ms the output of each process is read in). Lines of different processes
// may come in either order, so a grant's arrival on a claimant is matched with the grant
// of the board before it, which always comes first, whichever line is read first; a
// take-back or a contest changes the count of owners as it is read.
class Timeline {
public:
    struct Figures {
        int handovers = 0;  // grants taken
        int claims = 0;     // claims sent
        int refusedGrants = 0;  // grants a claimant could not take
        int returns = 0;    // entities taken back
        int yields = 0;     // contests settled
        int twoOwnerSpans = 0;
        Clock::duration longestTwoOwners{};
        int zeroOwnerSpans = 0;
        Clock::duration longestZeroOwners{};
    };

    Timeline() {
        for (std::uint64_t uid = FirstUid; uid < FirstUid + Entities; ++uid) owners[uid] = {};
    }
    // One "[ownership-debug]" line of board `board`.
    void note(int board, const std::string& line) {
        const auto field = [&](const std::string& name) {
            const std::size_t at = line.find(" " + name + "=");
            if (at == std::string::npos) return std::string();
            const std::size_t begin = at + name.size() + 2;
            return line.substr(begin, line.find(' ', begin) - begin);
        };
        const std::string event = field("event");
        std::lock_guard lock(mutex);
        const auto found = owners.find(std::strtoull(field("uid").c_str(), nullptr, 10));
        if (found == owners.end()) return;
        Owners& entry = found->second;
        const int granter = (board + Boards - 1) % Boards;
        if (event == "claim_sent") {
            ++figures.claims;
        } else if (event == "grant_refused") {
            ++figures.refusedGrants;
        } else if (event == "grant_promote") {
            ++figures.handovers;
            if (entry.earlyTakes[granter] < 0) {  // the grant was read first
                ++entry.earlyTakes[granter];
                change(entry, 1);
            } else {
                ++entry.earlyTakes[granter];
            }
        } else if (event == "handover_grant_demote") {
            if (entry.earlyTakes[board] > 0) {
                --entry.earlyTakes[board];
            } else {
                --entry.earlyTakes[board];
                change(entry, -1);
            }
        } else if (event == "handover_return") {
            ++figures.returns;
            change(entry, 1);
        } else if (event == "contest_yield") {
            ++figures.yields;
            change(entry, -1);
        }
    }
    Figures summary() {
        std::lock_guard lock(mutex);
        Figures result = figures;
        const Clock::time_point now = Clock::now();
        for (auto& [uid, entry] : owners) {
            if (entry.count == 0) {
                ++result.zeroOwnerSpans;
                result.longestZeroOwners = std::max(result.longestZeroOwners, now - entry.since);
            }
            // A grant taken that its granter never logged, or two owners still.
            for (const int early : entry.earlyTakes) result.twoOwnerSpans += early > 0 ? early : 0;
            if (entry.count >= 2) {
                ++result.twoOwnerSpans;
                result.longestTwoOwners = std::max(result.longestTwoOwners, now - entry.since);
            }
        }
        return result;
    }

private:
    struct Owners {
        int count = 1;  // board 0 makes them all
        Clock::time_point since = Clock::now();
        // By granting board: grants taken but not yet read from it (above 0), or read from
        // it but not yet taken (below 0).
        std::array<int, Boards> earlyTakes{};
    };
    void change(Owners& entry, int by) {
        const Clock::time_point now = Clock::now();
        if (entry.count == 0) {
            ++figures.zeroOwnerSpans;
            figures.longestZeroOwners = std::max(figures.longestZeroOwners, now - entry.since);
        }
        if (entry.count >= 2) {
            ++figures.twoOwnerSpans;
            figures.longestTwoOwners = std::max(figures.longestTwoOwners, now - entry.since);
        }
        entry.count += by;
        entry.since = now;
    }
    std::mutex mutex;
    std::map<std::uint64_t, Owners> owners;
    Figures figures;
};

// The six relays: board i reaches board j through `link(i, j)`, which forwards to board j
// once it said where it listens. Blackouts are started at hand-over steps and ended by a
// thread of their own when due.
class Links {
public:
    Links(std::uint64_t seed, double worstLoss) : random(seed) {
        const double rates[] = {0.0, 0.2 * worstLoss, 0.6 * worstLoss, worstLoss, 0.4 * worstLoss, 0.8 * worstLoss};
        int n = 0;
        for (int i = 0; i < Boards; ++i) {
            for (int j = 0; j < Boards; ++j) {
                if (i == j) continue;
                relays[i][j] = std::make_unique<TestSupport::UdpProxy>(0, 0.0, static_cast<std::uint32_t>(seed * 7 + n));
                rate[i][j] = rates[(n + seed) % 6];
                ++n;
            }
        }
        ender = std::thread([this] { endBlackouts(); });
    }
    ~Links() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        ender.join();
    }
    TestSupport::UdpProxy& link(int from, int to) { return *relays[from][to]; }
    bool listening(int board, std::uint16_t port) {
        bool named = true;
        for (int i = 0; i < Boards; ++i) {
            if (i != board) named = relays[i][board]->connectServer(port) && named;
        }
        return named;
    }
    // The links lose datagrams from the first hand-over on, once the boards are connected.
    void startLosing() {
        std::lock_guard lock(mutex);
        if (losing || calm) return;
        losing = true;
        for (int i = 0; i < Boards; ++i) {
            for (int j = 0; j < Boards; ++j) {
                if (i != j) relays[i][j]->setDropRate(rate[i][j]);
            }
        }
    }
    // Cuts, now and then, the way between a claimant and its granter for a while: toward
    // the granter, toward the claimant, or both.
    void maybeCut(int claimant, int granter, std::chrono::milliseconds longest) {
        std::lock_guard lock(mutex);
        if (stopping || calm || cutUntil[claimant][granter] > Clock::now() || std::uniform_int_distribution(0, 1)(random) == 0) {
            return;
        }
        const int way = std::uniform_int_distribution(0, 2)(random);
        const bool towardGranter = way != 1;
        const bool towardClaimant = way != 0;
        relays[claimant][granter]->setBlackout(towardGranter, towardClaimant);
        relays[granter][claimant]->setBlackout(towardClaimant, towardGranter);
        const auto length = std::chrono::milliseconds(std::uniform_int_distribution<long>(300, longest.count())(random));
        cutUntil[claimant][granter] = cutUntil[granter][claimant] = Clock::now() + length;
        ++cuts;
        longestCut = std::max(longestCut, length);
        wake.notify_all();
    }
    // No more cuts or losses from now on.
    void heal() {
        std::lock_guard lock(mutex);
        calm = true;
        for (auto& row : relays) {
            for (auto& relay : row) {
                if (!relay) continue;
                relay->setBlackout(false);
                relay->setDropRate(0.0);
            }
        }
    }
    int cutCount() {
        std::lock_guard lock(mutex);
        return cuts;
    }
    std::chrono::milliseconds longestCutMade() {
        std::lock_guard lock(mutex);
        return longestCut;
    }

private:
    void endBlackouts() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            Clock::time_point next = Clock::time_point::max();
            for (int i = 0; i < Boards; ++i) {
                for (int j = 0; j < Boards; ++j) {
                    if (i == j || cutUntil[i][j] == Clock::time_point{}) continue;
                    if (cutUntil[i][j] <= Clock::now()) {
                        relays[i][j]->setBlackout(false);
                        cutUntil[i][j] = {};
                    } else {
                        next = std::min(next, cutUntil[i][j]);
                    }
                }
            }
            if (next == Clock::time_point::max()) {
                wake.wait(lock);
            } else {
                wake.wait_until(lock, next);
            }
        }
    }

    std::unique_ptr<TestSupport::UdpProxy> relays[Boards][Boards];
    double rate[Boards][Boards]{};
    bool losing = false;
    std::mutex mutex;
    std::condition_variable wake;
    Clock::time_point cutUntil[Boards][Boards]{};
    std::mt19937 random;
    bool stopping = false;
    bool calm = false;
    int cuts = 0;
    std::chrono::milliseconds longestCut{0};
    std::thread ender;
};

// One board's process, read as it prints.
class RingBoard {
public:
    RingBoard(int index, const std::vector<std::string>& args, Timeline& timeline, Links& links,
              std::chrono::milliseconds longestCut, Clock::time_point start)
        : index(index), start(start) {
        runner = std::thread([this, args, &timeline, &links, longestCut] {
            TestSupport::ProcessOptions options;
            options.timeout = 240s;
            options.onOutput = [this, &timeline, &links, longestCut](int id, const std::string& out) {
                pid = id;
                std::size_t end;
                while ((end = out.find('\n', read)) != std::string::npos) {
                    const std::string line = out.substr(read, end - read);
                    read = end + 1;
                    take(line, timeline, links, longestCut);
                }
                if (!stopping) return false;
                ::kill(pid, SIGKILL);
                return true;
            };
            result = TestSupport::runScript(NetworkScript::oneBoardProcess(RingBody), args, options);
        });
    }
    ~RingBoard() { stop(); }
    void kill() {
        stopping = true;
        if (pid != 0) ::kill(pid, SIGKILL);
    }
    void stop() {
        kill();
        if (runner.joinable()) runner.join();
    }
    bool isQuiet() const { return quiet; }
    // Claims its script made that were not sent ("Failed to acknowledge ownership offer").
    int unsentClaims() const { return claimErrors; }
    bool failed() const { return uncaught || badPort; }
    // The uids owned in each report since `after` reports, newest last.
    std::vector<std::string> reportsSince(std::size_t after) {
        std::lock_guard lock(mutex);
        return after < reports.size() ? std::vector<std::string>(reports.begin() + after, reports.end())
                                      : std::vector<std::string>();
    }
    std::size_t reportCount() {
        std::lock_guard lock(mutex);
        return reports.size();
    }
    // Where the board's copies of each uid are, in its last report: uid, then x and y.
    std::map<std::string, std::pair<double, double>> lastWhere() {
        std::lock_guard lock(mutex);
        std::map<std::string, std::pair<double, double>> result;
        std::stringstream rows(where);
        for (std::string row; std::getline(rows, row, ',');) {
            const std::size_t first = row.find('@');
            const std::size_t second = row.find('@', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            result[row.substr(0, first)] = {std::strtod(row.c_str() + first + 1, nullptr),
                                            std::strtod(row.c_str() + second + 1, nullptr)};
        }
        return result;
    }
    // Every line it printed but its reports, each with the milliseconds since the start,
    // and its last reports.
    std::string transcript() {
        std::lock_guard lock(mutex);
        return lines + "last: " + (reports.empty() ? std::string() : reports.back()) + " where " + where + "\n";
    }
    TestSupport::ProcessResult result;

private:
    void take(const std::string& line, Timeline& timeline, Links& links, std::chrono::milliseconds longestCut) {
        if (line.find("uncaught") != std::string::npos) uncaught = true;
        if (line.find("] quiet") != std::string::npos) quiet = true;
        if (line.find("] claim ") != std::string::npos) ++claimErrors;
        if (const std::size_t at = line.find("] listening "); at != std::string::npos) {
            const auto port = std::strtoul(line.c_str() + at + 12, nullptr, 10);
            if (port == 0 || port > 65535 || !links.listening(index, static_cast<std::uint16_t>(port))) badPort = true;
        }
        const std::string own = "] own " + std::to_string(index) + " ";
        const std::string whereRow = "] where " + std::to_string(index) + " ";
        {
            std::lock_guard lock(mutex);
            if (const std::size_t at = line.find(own); at != std::string::npos) {
                reports.push_back(line.substr(at + own.size()));
                return;
            }
            if (const std::size_t at = line.find(whereRow); at != std::string::npos) {
                where = line.substr(at + whereRow.size());
                return;
            }
            lines += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
                     " " + line + "\n";
        }
        if (line.find("[ownership-debug]") == std::string::npos) return;
        timeline.note(index, line);
        links.startLosing();
        // Each step of a hand-over in the ring: the claim and the grant's arrival (on the
        // claimant, whose granter is the board before it) and the grant (on the granter).
        const int previous = (index + Boards - 1) % Boards;
        if (line.find("event=claim_sent") != std::string::npos || line.find("event=grant_promote") != std::string::npos) {
            links.maybeCut(index, previous, longestCut);
        } else if (line.find("event=handover_grant_demote") != std::string::npos) {
            links.maybeCut((index + 1) % Boards, index, longestCut);
        }
    }

    int index;
    Clock::time_point start;
    std::atomic<int> pid{0};
    std::size_t read = 0;  // the runner thread's
    std::atomic<bool> stopping{false};
    std::atomic<bool> quiet{false};
    std::atomic<bool> uncaught{false};
    std::atomic<bool> badPort{false};
    std::atomic<int> claimErrors{0};
    std::mutex mutex;
    std::vector<std::string> reports;
    std::string where;
    std::string lines;
    std::thread runner;
};

// Two owners last from a take-back until the two boards settle. The reference bounds it:
// a cut of L that ends the connection (after its time-out) gives two owners for at most
// L less the time-out, plus the reconnection and one owner check and reply; a
// confirmation held up on a live link, only the check and reply. Here a board tries a
// connection again 8 s after an attempt that did not complete, and a check or reply
// crossing a link that loses up to half its datagrams, on a loaded machine, is given 4 s.
constexpr auto Reconnection = 8s;
constexpr auto CheckAndReply = 4s;
// A take-back comes at the step after the grant window closes, and its line is read
// within 50 ms: the span without an owner is measured a little long.
constexpr auto MeasuredLate = 2s;

TEST(HandoverRing, EntitiesHandedRoundLossyCutLinksEndWithOneOwnerEach) {
    const auto runMs = setting("VELMORADIN_RING_RUN_MS", 6'000);
    const auto longestCut = std::chrono::milliseconds(setting("VELMORADIN_RING_BLACKOUT_MS", 2'500));
    const auto seed = setting("VELMORADIN_RING_SEED", 1);
    const Clock::time_point start = Clock::now();
    Timeline timeline;
    Links links(seed, static_cast<double>(setting("VELMORADIN_RING_LOSS_PERCENT", 25)) / 100.0);
    std::vector<std::unique_ptr<RingBoard>> boards;
    for (int i = 0; i < Boards; ++i) {
        const int next = (i + 1) % Boards;
        const int previous = (i + Boards - 1) % Boards;
        boards.push_back(std::make_unique<RingBoard>(
            i,
            std::vector<std::string>{std::to_string(i), std::to_string(links.link(i, next).port()),
                                     std::to_string(links.link(i, previous).port()), std::to_string(runMs),
                                     std::to_string(Entities)},
            timeline, links, longestCut, start));
    }
    const auto waitFor = [&](const std::function<bool()>& done, std::chrono::seconds patience) {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            for (const auto& board : boards) {
                if (board->failed()) return false;
            }
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    const auto allQuiet = [&] {
        return std::all_of(boards.begin(), boards.end(), [](const auto& board) { return board->isQuiet(); });
    };
    EXPECT_TRUE(waitFor(allQuiet, std::chrono::seconds(runMs / 1000 + 60)));
    links.heal();
    // Every board has reported three times since, the last two alike, and the last reports
    // of the three name each uid once.
    std::array<std::size_t, Boards> from{};
    for (int i = 0; i < Boards; ++i) from[i] = boards[i]->reportCount();
    std::map<std::string, int> owners;
    std::map<std::string, int> ownerOf;
    const bool settled = waitFor(
        [&] {
            owners.clear();
            for (int i = 0; i < Boards; ++i) {
                const auto reports = boards[i]->reportsSince(from[i]);
                if (reports.size() < 3 || reports[reports.size() - 1] != reports[reports.size() - 2]) return false;
                std::stringstream uids(reports.back());
                for (std::string uid; std::getline(uids, uid, ',');) {
                    ++owners[uid];
                    ownerOf[uid] = i;
                }
            }
            if (owners.size() != Entities) return false;
            return std::all_of(owners.begin(), owners.end(), [](const auto& entry) { return entry.second == 1; });
        },
        60s);
    // Then every board's copy of each uid comes to rest within 1 unit of its owner's. A
    // connection the cuts left half-open (one end timed out, the other not yet) is first
    // noticed by ENet's time-out and made again by the board.
    std::string apart;
    const bool together = settled && waitFor(
                                         [&] {
                                             apart.clear();
                                             std::array<std::map<std::string, std::pair<double, double>>, Boards> where;
                                             for (int i = 0; i < Boards; ++i) where[i] = boards[i]->lastWhere();
                                             for (const auto& [uid, owner] : ownerOf) {
                                                 const auto at = where[owner].find(uid);
                                                 for (int i = 0; i < Boards; ++i) {
                                                     const auto copy = where[i].find(uid);
                                                     if (at == where[owner].end() || copy == where[i].end() ||
                                                         std::hypot(copy->second.first - at->second.first,
                                                                    copy->second.second - at->second.second) > 1.0) {
                                                         apart += " uid " + uid + " on board " + std::to_string(i);
                                                     }
                                                 }
                                             }
                                             return apart.empty();
                                         },
                                         45s);
    const Timeline::Figures figures = timeline.summary();
    std::set<std::string> ownedAtEnd;
    for (const auto& board : boards) {
        const auto reports = board->reportsSince(0);
        if (reports.empty()) continue;
        std::stringstream uids(reports.back());
        for (std::string uid; std::getline(uids, uid, ',');) ownedAtEnd.insert(uid);
    }
    for (auto& board : boards) board->kill();
    for (auto& board : boards) board->stop();
    for (auto& board : boards) {
        for (const auto& row : TestSupport::logRows(board->result.out)) EXPECT_EQ(row.find("uncaught"), std::string::npos) << row;
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    int unsentClaims = 0;
    for (const auto& board : boards) unsentClaims += board->unsentClaims();
    std::printf("ring: %d claims sent (%d not sent, %d grants refused), %d hand-overs, %d returns, %d contests, %d cuts "
                "(longest %lld ms); two owners %d times (longest %lld ms); no owner %d times (longest %lld ms); %zu of "
                "%d entities owned at the end; copies %s\n",
                figures.claims, unsentClaims, figures.refusedGrants, figures.handovers, figures.returns, figures.yields,
                links.cutCount(),
                static_cast<long long>(links.longestCutMade().count()), figures.twoOwnerSpans,
                static_cast<long long>(ms(figures.longestTwoOwners)), figures.zeroOwnerSpans,
                static_cast<long long>(ms(figures.longestZeroOwners)), ownedAtEnd.size(), Entities,
                together ? "together" : "apart");
    EXPECT_TRUE(settled) << "every entity owned by exactly one board";
    for (const auto& [uid, count] : owners) EXPECT_EQ(count, 1) << "uid " << uid;
    EXPECT_TRUE(together) << "copies away from their owner's entity:" << apart;
    // Under the worst loss a link may drop, and its grants come back rather than go round.
    EXPECT_GE(figures.handovers + figures.returns, 1) << "entities were handed on";
    const auto timeout = std::chrono::milliseconds(Velmoradin::BoardNetwork::PeerTimeoutMaximumMs);
    const auto cutPastTimeout = std::max(std::chrono::milliseconds(0), links.longestCutMade() - timeout);
    EXPECT_LT(figures.longestTwoOwners, cutPastTimeout + Reconnection + CheckAndReply);
    // Without an owner only until the grant is taken or, at the latest, taken back.
    EXPECT_LT(figures.longestZeroOwners,
              std::chrono::milliseconds(Velmoradin::BoardReplication::OwnershipGrantWindowMs) + MeasuredLate);
    if (HasFailure() || setting("VELMORADIN_RING_TRANSCRIPT", 0) != 0) {
        for (int i = 0; i < Boards; ++i) {
            std::printf("---- board %d printed (ms since the start):\n%s", i, boards[i]->transcript().c_str());
            std::printf("%s\n", boards[i]->result.err.substr(0, 2000).c_str());
        }
    }
}

}  // namespace
