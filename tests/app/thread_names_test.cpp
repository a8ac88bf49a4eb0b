// Every thread of the program carries its role as its name, so a profiler shows the cost of
// each one apart: read from /proc while a board runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/Process.hpp"

namespace {

// Reads the comm file of each entry in /proc/<pid>/task. Threads that share a name merge into one
// entry, and one that ends before its file is read is skipped. With the error code, a pid that is
// already gone gives an empty set instead of an exception.
std::set<std::string> threadNames(int pid) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

}  // namespace

TEST(ThreadNames, MainBoardsAndTheirScriptsAreNamed) {
    TestSupport::TempDir dir;
    // The handler is registered before the child board starts, so its boardReady event cannot
    // arrive unheard.
    dir.write("index.js", R"(
        import { info } from 'Orvek/Log';
        import { on } from 'Orvek/Event';
        import * as Board from 'Velmoradin/Board';
        export default async function () {
            on('boardReady', () => info('board ready'));
            const b = await Board.create();
            await Board.start(b, { bootstrap: 'board.js' });
        })");
    dir.write("board.js", R"(
        import * as Board from 'Velmoradin/Board';
        export default function () { Board.postHost('boardReady', {}); })");
    TestSupport::ProcessOptions options;
    options.env["SDL_AUDIO_DRIVER"] = "dummy";
    options.keepStdinOpen = true;  // the console keeps reading
    std::set<std::string> names;
    options.onOutput = [&](int pid, const std::string& out) {
        if (!TestSupport::hasRow(out, "info board ready")) return false;
        // The names must be read before the signal, while the threads still run: /proc drops a
        // thread once it ends.
        names = threadNames(pid);
        kill(pid, SIGINT);
        return true;
    };
    const auto r = TestSupport::runProcess({TestSupport::programPath(), "--headless", "-m", dir.path()}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string listed;
    for (const auto& name : names) listed += "[" + name + "] ";
    // Linux keeps at most 15 characters of a thread name; "board 2 engine" has 14, so it is
    // compared whole.
    for (const char* expected : {"main", "board 1 script", "board 2 engine", "board 2 script", "console"})
        EXPECT_TRUE(names.count(expected)) << expected << " missing from " << listed;
    // A Linux thread starts with its creator's name, the first one with the executable's.
    EXPECT_FALSE(names.count("velmoradin")) << "an unnamed thread: " << listed;
}
