#pragma once
// Scripts for the network script tests: the helpers every network script gets, a host
// script and a child board script around a test body.
#include <map>
#include <string>

#include "modules/ModuleTestSupport.hpp"
#include "network/NetworkTestSupport.hpp"
#include "support/Process.hpp"

namespace NetworkScript {

// Helpers every network script gets: info, Net, Board, describe and check as in the other
// module tests, pause(ms), until(label, f) (awaits f() every few milliseconds until it is
// truthy, bounded), listenOn(port) (listens there or, when another test took it, on some
// other port, and resolves the port) and incoming() (the first connected incoming
// connection, once there is one).
inline const char* Helpers = R"(
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as Net from 'Velmoradin/Network';
import * as Board from 'Velmoradin/Board';
const describe = (e) => (e instanceof Error ? e.name + ': ' + e.message : 'non-error ' + String(e));
const check = async (label, f) => {
  try { info(label + ' = ' + JSON.stringify(await f())); } catch (e) { info(label + ' ! ' + describe(e)); }
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (label, f) => {
  for (let i = 0; i < 2000; ++i) { const value = await f(); if (value) return value; await pause(5); }
  throw new Error('gave up waiting for ' + label);
};
const listenOn = async (port) => {
  for (let i = 0; i < 20; ++i) {
    const candidate = i === 0 ? port : 20000 + Math.floor(Math.random() * 40000);
    try { await Net.listen(candidate, null); return candidate; } catch (e) {}
  }
  throw new Error('no port to listen on');
};
const connectionWhere = (test) => until('a connection', async () => (await Net.listConnections()).find(test));
const incoming = (after = 0) => connectionWhere((c) => c.incoming && c.connected && c.id > after);
const eventOnce = (name) => new Promise((resolve) => on(name, resolve));
)";

// The host script: `body` runs once the loop runs, with the script arguments in `args`.
inline std::string hostScript(const std::string& body) {
    return std::string(Helpers) + R"(
import { quit } from 'Velmoradin/Simulation';
import * as Profiler from 'Orvek/Profiler';
const run = async (args) => {
  try {
)" + body + R"(
  } catch (e) { info('uncaught ' + describe(e)); }
  quit();
};
export default function (args) { on('ready', () => { run(args); }); }
)";
}

// A child board's script: `body` runs once its bootstrap has returned; it ends by telling
// the host "childDone".
inline std::string childScript(const std::string& body) {
    return std::string(Helpers) + R"(
const run = async (args) => {
  try {
)" + body + R"(
  } catch (e) { info('uncaught ' + describe(e)); }
  Board.postHost('childDone', {});
};
export default function (args) { setTimeout(() => run(args), 0); }
)";
}

// A process that runs one child board: its script is `body` with the simulation and
// entity modules imported, and it gets the program's script arguments.
inline std::map<std::string, std::string> oneBoardProcess(const std::string& body) {
    const std::string host = hostScript(R"(
  const done = eventOnce('childDone');
  const child = await Board.create();
  await Board.start(child, { bootstrap: 'board.js', args: args });
  await done;
)");
    return {{"index.js", host},
            {"board.js", "import * as Sim from 'Velmoradin/Simulation';\n"
                         "import * as Entity from 'Velmoradin/Entity';\n" +
                             childScript(body)}};
}

// Two child boards of one process: a.js gets a free port in args[0], listens (on it or
// another) and tells the host postHost('listening', { port }); b.js then gets that port in
// args[0]. The run ends once both told the host "childDone".
inline TestSupport::ProcessResult runBoardPair(const std::string& aScript, const std::string& bScript) {
    const std::string host = hostScript(R"(
  let finished = 0;
  const bothDone = new Promise((resolve) => on('childDone', () => { if (++finished === 2) resolve(); }));
  const listening = eventOnce('listening');
  const a = await Board.create();
  await Board.start(a, { bootstrap: 'a.js', args: [args[0]] });
  const { port } = await listening;
  const b = await Board.create();
  await Board.start(b, { bootstrap: 'b.js', args: [String(port)] });
  await bothDone;
)");
    return TestSupport::runScript({{"index.js", host}, {"a.js", aScript}, {"b.js", bScript}},
                                  {std::to_string(NetworkTest::freeUdpPort())});
}

// A clean run in which no board's script reported an uncaught error.
inline void expectCleanBoards(const TestSupport::ProcessResult& result) {
    ModuleTest::expectCleanRun(result);
    for (const auto& row : TestSupport::logRows(result.out)) EXPECT_EQ(row.find("uncaught"), std::string::npos) << row;
}

}  // namespace NetworkScript
