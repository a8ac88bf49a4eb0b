// Entity update callbacks that together cost more than a step: the script thread must
// still serve its timers and promise completions, and Ctrl-C must still end the program
// without working (or aborting, row by row) through a backlog of calls.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <string>

#include "modules/ModuleTestSupport.hpp"

using TestSupport::logRows;

namespace {

constexpr int Entities = 40;

// The board: `Entities` bodiless entities whose update callback busy-waits about 3 ms, so
// one round of calls costs several steps. Once the callbacks have run three rounds, one
// of them sets a 0 ms timer; the timer counts the calls it waited for, then awaits a
// native export and counts again.
constexpr const char* SlowBoard = R"(
    import { info } from 'Orvek/Log';
    import * as Sim from 'Velmoradin/Simulation';
    import * as Entity from 'Velmoradin/Entity';

    const Entities = 40;
    let calls = 0;
    const onUpdate = () => {
        calls += 1;
        const until = Date.now() + 3;
        while (Date.now() < until) {}
        if (calls !== 3 * Entities) return;
        const atSet = calls;
        setTimeout(async () => {
            const atTimer = calls;
            await Sim.getClock();
            info('calls before the timer ' + (atTimer - atSet) + ' before the await ' + (calls - atTimer));
            info('measured');
        }, 0);
    };

    export default function () {
        setTimeout(async () => {
            const ids = await Promise.all(Array.from({ length: Entities }, () => Sim.spawn({})));
            await Promise.all(ids.map((id) => Entity.registerUpdate(id, onUpdate)));
        }, 0);
    }
)";

// The host starts the board and, should the board's timer never fire, says so after a
// while, so the test can still interrupt the run and report.
constexpr const char* Host = R"(
    import { info } from 'Orvek/Log';
    import { on } from 'Orvek/Event';
    import * as Board from 'Velmoradin/Board';

    export default function () {
        on('ready', async () => {
            setTimeout(() => info('measured never came'), 30000);
            const board = await Board.create();
            await Board.start(board, { bootstrap: 'child.js' });
        });
    }
)";

}  // namespace

TEST(EntityUpdateLoad, SlowCallbacksLeaveTimersAndAwaitsTheirTurnAndCtrlCEndsTheRun) {
    TestSupport::ProcessOptions options;
    options.timeout = std::chrono::seconds(90);
    options.onOutput = [](int pid, const std::string& out) {
        if (out.find("measured") == std::string::npos) return false;  // either row
        kill(pid, SIGINT);
        return true;
    };
    const auto r = TestSupport::runScript({{"index.js", Host}, {"child.js", SlowBoard}}, {}, options);
    ASSERT_FALSE(r.timedOut) << "the program did not end after Ctrl-C";
    EXPECT_EQ(r.status, 0);
    const auto rows = logRows(r.out);
    // Each due update queues at most one call per entity, and a pass of the script loop
    // takes only what was queued when it began: the timer and the completion wait for
    // about a round or two of calls, not for a backlog that grows with every step.
    const std::regex measured("info calls before the timer (\\d+) before the await (\\d+)");
    bool found = false;
    for (const auto& row : rows) {
        std::smatch match;
        if (!std::regex_match(row, match, measured)) continue;
        found = true;
        EXPECT_LE(std::stoi(match[1]), 4 * Entities) << "calls run between a due timer and its firing";
        EXPECT_LE(std::stoi(match[2]), 4 * Entities) << "calls run between a finished export and its await";
    }
    EXPECT_TRUE(found) << "the board's timer or await never came back";
    // The stop drops the calls still queued instead of aborting each one with a row.
    const auto interrupted = std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.find("interrupted") != std::string::npos;
    });
    EXPECT_LE(interrupted, 1) << "rows about interrupted calls";
    if (HasFailure()) ADD_FAILURE() << "output (first 4000 bytes):\n" << r.out.substr(0, 4000);
}
