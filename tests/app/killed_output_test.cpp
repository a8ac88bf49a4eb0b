// A run killed while its standard output goes to a pipe has shown every line written before
// the kill, each whole: log rows of the host and of two boards, written from their own
// threads, and debug-channel lines built on the boards' script threads, all at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "support/Process.hpp"

namespace {

constexpr int RowsPerBoard = 150;

// Each board logs its rows, building a text renderable (a "[text-set]" debug line on its
// own script thread) beside each, then tells the host. The host logs rows of its own all
// along and "all logged" once both boards are done, then keeps running until it is killed.
const char* const Host = R"(
    import { info } from 'Orvek/Log';
    import { on } from 'Orvek/Event';
    import * as Board from 'Velmoradin/Board';
    export default async function () {
        let done = 0;
        let beat = 0;
        setInterval(() => info('host beat ' + beat++), 1);
        on('logged', () => { if (++done === 2) info('all logged'); });
        for (let i = 0; i < 2; ++i) {
            const board = await Board.create();
            await Board.start(board, { bootstrap: 'board.js' });
        }
    })";

const char* const BoardScript = R"(
    import { info } from 'Orvek/Log';
    import * as Board from 'Velmoradin/Board';
    import * as Sim from 'Velmoradin/Simulation';
    import * as Entity from 'Velmoradin/Entity';
    const run = async () => {
        const me = Board.current();
        const id = await Sim.spawn({});
        const made = [];
        for (let i = 0; i < 150; ++i) {
            info('board ' + me + ' row ' + i);
            made.push(Entity.createRenderable(id, { type: 'text', string: 'label ' + me + ' ' + i, size: 12 }));
        }
        await Promise.all(made);
        Board.postHost('logged', {});
    };
    export default function () { setTimeout(run, 0); }
)";

bool stamped(const std::string& line) {
    return line.size() > 11 && line[2] == ':' && line[5] == ':' && line.compare(8, 3, " [ ") == 0;
}

// Whether `line` ends with `key` and digits after it, and nothing else.
bool endsInNumberAfter(const std::string& line, const char* key) {
    const std::size_t at = line.rfind(key);
    if (at == std::string::npos) return false;
    const std::size_t digits = at + std::strlen(key);
    return digits < line.size() && line.find_first_not_of("0123456789", digits) == std::string::npos;
}

}  // namespace

TEST(KilledOutput, ARunKilledOnAPipeHasShownEveryLineWholeUpToTheKill) {
    TestSupport::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    options.onOutput = [](int pid, const std::string& out) {
        // Killed the moment the row has been read: nothing may still wait to be printed.
        if (out.find("] all logged\n") == std::string::npos) return false;
        kill(pid, SIGKILL);
        return true;
    };
    const auto r = TestSupport::runScript({{"index.js", Host}, {"board.js", BoardScript}}, {"--verbose", "text"}, options);
    ASSERT_FALSE(r.timedOut) << r.out.substr(0, 4000) << r.err;
    EXPECT_EQ(r.status, 128 + SIGKILL);

    std::map<std::string, std::set<int>> rows;  // board id -> row numbers seen
    int textLines = 0;
    int torn = 0;
    std::string firstTorn;
    std::size_t start = 0;
    while (start < r.out.size()) {
        const std::size_t end = r.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the output ends inside a line";
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        bool whole = line.rfind("Velmoradin ", 0) == 0;
        if (stamped(line)) {
            // "HH:MM:SS [ info ] " and then the text, from index 18.
            const bool board = line.compare(15, 9, " ] board ") == 0;
            const std::size_t rowAt = line.find(" row ", 24);
            whole = line.compare(8, 10, " [ info ] ") == 0 &&
                    (line.compare(15, 13, " ] host beat ") == 0 || line.substr(15) == " ] all logged" ||
                     (board && rowAt != std::string::npos));
            if (whole && board) rows[line.substr(24, rowAt - 24)].insert(std::stoi(line.substr(rowAt + 5)));
        } else if (line.rfind("[text-", 0) == 0) {
            // "[text-set] this=0x... chars=N" or "[text-publish] this=0x... published=N".
            const bool set = line.rfind("[text-set] this=0x", 0) == 0;
            const char* const last = set ? " chars=" : " published=";
            whole = (set || line.rfind("[text-publish] this=0x", 0) == 0) && line.find('[', 1) == std::string::npos &&
                    endsInNumberAfter(line, last);
            textLines += set;
        }
        if (!whole && torn++ == 0) firstTorn = line;
    }
    EXPECT_EQ(torn, 0) << "a line not whole: " << firstTorn;
    ASSERT_EQ(rows.size(), 2u) << "rows of both boards";
    for (const auto& [board, seen] : rows) {
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(RowsPerBoard)) << "rows of board " << board;
    }
    EXPECT_GE(textLines, 2 * RowsPerBoard) << "a debug line for every text the boards made";
}
