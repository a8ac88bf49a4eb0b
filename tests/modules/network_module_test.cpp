// "Velmoradin/Network" through the real program: boards that listen and connect over ENet
// on 127.0.0.1, in one process (the host script and a child board) and in two.
#include <gtest/gtest.h>

#include <thread>

#include "modules/ModuleTestSupport.hpp"
#include "modules/NetworkScriptSupport.hpp"
#include "network/NetworkTestSupport.hpp"

namespace {

using ModuleTest::expectRows;
using TestSupport::ProcessResult;
using NetworkScript::childScript;
using NetworkScript::hostScript;

// Starts the child board with the port the host listens on, and waits for it to end.
const char* StartChild = R"(
  const childDone = eventOnce('childDone');
  const child = await Board.create();
  await Board.start(child, { bootstrap: 'child.js', args: [String(port)] });
)";

// Runs both boards in one process. The free port is handed to the host script alone, as args[0].
// StartChild passes it on to the child from a variable named port, so a host script has to declare
// port before the StartChild text is joined in.
ProcessResult runPair(const std::string& host, const std::string& child) {
    // index.js is the program's own script, while child.js runs when the host names it as
    // bootstrap. The names here must match the one in StartChild.
    return TestSupport::runScript({{"index.js", hostScript(host)}, {"child.js", childScript(child)}},
                                  {std::to_string(NetworkTest::freeUdpPort())});
}

// Also looks through the logged rows for "uncaught", so a stray script error fails the test even
// when the rows it expects are present. The row is printed with the failure.
void expectClean(const ProcessResult& result) {
    ModuleTest::expectCleanRun(result);
    for (const auto& row : TestSupport::logRows(result.out)) EXPECT_EQ(row.find("uncaught"), std::string::npos) << row;
}

// Covers both ways of receiving: the host first polls with consumeMessages and later has messages
// pushed as events. The child connects as client-only, which is why the 'IncomingClients'
// broadcast reaches it. It sets its focus before the connection is up, and the host must still
// learn of it, so the host waits for the focus to appear instead of expecting it in the first
// listing. The finish event keeps the child connected until the host has received the pushed
// messages.
TEST(NetworkModule, BoardsConnectAndTradeMessages) {
    // The id, address, port and focus are cut out of the first row because they can differ between
    // runs. The profiler is switched on before dispatching starts, so that the counter catches the
    // three dispatch tasks. For the box 5, setFocus is called in a try without await, so the row
    // appears only if the bad argument throws at once instead of rejecting a promise. The child
    // reads its own queue after finish, when both broadcasts have been sent.
    const auto result = runPair(
        std::string("const port = await listenOn(Number(args[0]));") + StartChild + R"(
  const conn = await incoming();
  const { id, host, port: peerPort, focus, ...shown } = conn;
  info('incoming ' + JSON.stringify(shown));
  await until('the focus', async () => (await incoming()).focus);
  info('focus ' + JSON.stringify((await incoming()).focus));

  // Five messages, taken at most two at a time, oldest first.
  const taken = [];
  await until('five messages', async () => {
    const batch = await Net.consumeMessages({ max: 2 });
    if (batch.length > 2) info('batch too large');
    taken.push(...batch.map((m) => m.topic + '=' + m.payload + (m.connectionId === conn.id ? '' : ' (other id)')));
    return taken.length >= 5;
  });
  info('taken ' + taken.join(','));
  await check('rest', () => Net.consumeMessages(undefined));

  await check('send unknown', () => Net.send(99, 't', 'p'));
  await check('send empty topic', () => Net.send(conn.id, '', 'p'));
  await check('broadcast odd audience', () => Net.broadcast('t', 'p', { audience: 'everyone' }));
  await check('broadcast empty topic', () => Net.broadcast('', 'p', { audience: 'everyone' }));
  await check('broadcast client-only', () => Net.broadcast('b1', 'p', { audience: 'IncomingClients' }));
  await check('broadcast all', () => Net.broadcast('b2', 'p', null));
  await check('pins not array', () => Net.setConnectionReplicationPins(conn.id, { length: 1 }));
  await check('pins fraction', () => Net.setConnectionReplicationPins(conn.id, [1.5]));
  await check('pins negative', () => Net.setConnectionReplicationPins(conn.id, [-1]));
  await check('pins absent entities', () => Net.setConnectionReplicationPins(conn.id, [3, 3, '5']));

  // Pushed as events, one message per pump: three messages, three script tasks.
  Profiler.setEnabled(true);
  await check('dispatch', () => Net.setEventDispatch({ messageEvents: true, maxMessagesPerTick: 1 }));
  let events = 0;
  const three = new Promise((resolve) => on('networkMessage', (m) => {
    info('event ' + m.topic + ' ' + m.payload);
    if (++events === 3) resolve();
  }));
  Board.post(child, 'sendThree', {});
  await three;
  const tasks = Profiler.snapshot().counters.find((c) => c.name === 'job:network.dispatchMessages');
  info('dispatch tasks ' + (tasks ? tasks.calls : 0));
  Board.post(child, 'finish', {});
  await childDone;
  info('focus kept ' + JSON.stringify((await incoming()).focus));
)",
        R"(
  const port = Number(args[0]);
  const sendThree = eventOnce('sendThree');
  const finish = eventOnce('finish');
  const id = await Net.connect('localhost', port, { clientOnly: true });
  await check('focus before connected', () => Net.setFocus(id, { min: { x: 0, y: 0 }, max: { x: 10.5, y: 20 } }));
  await connectionWhere((c) => c.id === id && c.connected);
  for (const n of [1, 2, 3, 4]) await Net.send(id, 'm' + n, 'x');
  await check('empty payload', () => Net.send(id, 'm5', ''));
  await check('clear focus', () => Net.clearFocus(id));
  await check('focus unknown', () => Net.setFocus(99, { min: { x: 0, y: 0 }, max: { x: 1, y: 1 } }));
  await check('clear unknown', () => Net.clearFocus(99));
  await check('pins outgoing', () => Net.setConnectionReplicationPins(id, []));
  await check('auth state outgoing', () => Net.getConnectionAuthState(id));
  try { Net.setFocus(id, 5); } catch (e) { info('focus box ' + describe(e)); }
  await sendThree;
  await Promise.all(['d1', 'd2', 'd3'].map((t) => Net.send(id, t, 'y')));
  await finish;
  const got = (await Net.consumeMessages(null)).map((m) => m.topic);
  info('child got ' + got.join(','));
)");
    expectClean(result);
    // Rows of both boards stand in one list. A broadcast returns how many peers it went to, here
    // 1. The empty topic is reported even though the audience is wrong too, so the topic is
    // checked first. Pins must be a real array, not an object with a length, but may hold
    // duplicates, the string '5' and ids of entities that do not exist. Three events in three
    // tasks show the limit of one message per pump. The child cleared its focus after m5, yet the
    // host still holds the last box.
    expectRows(result, {
        "info incoming {\"connected\":true,\"incoming\":true,\"clientOnly\":true,\"authState\":\"disabled\","
        "\"authRequired\":false}",
        "info focus before connected = true",
        "info focus {\"min\":{\"x\":0,\"y\":0},\"max\":{\"x\":10.5,\"y\":20}}",
        "info taken m1=x,m2=x,m3=x,m4=x,m5=",
        "info rest = []",
        "info empty payload = true",
        "info clear focus = true",
        "info focus unknown ! Error: Connection not found",
        "info clear unknown ! Error: Connection not found",
        "info pins outgoing ! Error: Authenticated incoming connection not found",
        "info auth state outgoing = \"disabled\"",
        "info focus box InternalError: AABB: Expected {min,max}, {centre,size}, or {center,size}",
        "info send unknown ! Error: Failed to send network message",
        "info send empty topic ! Error: Topic cannot be empty",
        "info broadcast odd audience ! Error: Unknown audience (expected 'all', 'incoming', or 'incomingClientOnly')",
        "info broadcast empty topic ! Error: Topic cannot be empty",
        "info broadcast client-only = 1",
        "info broadcast all = 1",
        "info pins not array ! Error: Entity IDs must be an array",
        "info pins fraction ! Error: Entity IDs must contain non-negative integer IDs",
        "info pins negative ! Error: Entity IDs must contain non-negative integer IDs",
        "info pins absent entities = true",
        "info dispatch = {\"messageEvents\":true,\"entityLifecycleEvents\":false,\"maxMessagesPerTick\":1,"
        "\"maxEntityLifecycleEventsPerTick\":64}",
        "info event d1 y",
        "info event d2 y",
        "info event d3 y",
        "info dispatch tasks 3",
        "info child got b1,b2",
        "info focus kept {\"min\":{\"x\":0,\"y\":0},\"max\":{\"x\":10.5,\"y\":20}}",
    });
}

// Sends made one after another travel to the engine thread together; each still settles
// with its own result, in call order also around other calls queued between them, and the
// peer gets the messages in that order.
TEST(NetworkModule, SendsOfOneTurnKeepCallOrderAndOwnResults) {
    // The host waits for 304 messages: 4 from the mixed batch, 2 in each of 50 rounds, and 200
    // from the window, so the window starts at index 104. The note helper adds a label when its
    // promise settles, which makes the order list a record of settling order and not of call
    // order. The three-call round is repeated because whether sends are grouped depends on the
    // timing between threads. The child waits for finish so that its connection lasts until the
    // host has counted everything.
    const auto result = runPair(
        std::string("const port = await listenOn(Number(args[0]));") + StartChild + R"(
  const conn = await incoming();
  const topics = [];
  await until('the messages', async () => {
    topics.push(...(await Net.consumeMessages(null)).map((m) => m.topic));
    return topics.length >= 304;
  });
  info('first ' + topics.slice(0, 4).join(','));
  const rest = topics.slice(104);
  info('window in order ' + rest.every((t, i) => t === 'w' + i) + ' of ' + rest.length);
  Board.post(child, 'finish', {});
  await childDone;
)",
        R"(
  const port = Number(args[0]);
  const finish = eventOnce('finish');
  const id = await Net.connect('127.0.0.1', port, null);
  await connectionWhere((c) => c.id === id && c.connected);
  const order = [];
  const note = (label, promise, shown = (value) => value) => promise.then(
    (value) => order.push(label + '=' + shown(value)),
    (e) => order.push(label + '!' + e.message + (String(e.promiseCreationStack).includes('child.js') ? ' (stack)' : '')));
  await Promise.all([
    note('s1', Net.send(id, 'o1', 'a')),
    note('unknown', Net.send(99, 'o2', 'a')),
    note('empty', Net.send(id, '', 'a')),
    note('s2', Net.send(id, 'o3', 'a')),
    note('list', Net.listConnections(), (list) => list.length),
    note('s3', Net.send(id, 'o4', 'a')),
    note('auth', Net.getConnectionAuthState(id)),
    note('s4', Net.send(id, 'o5', 'a')),
  ]);
  info('order ' + order.join(','));
  // Another call right behind a send, and a send right behind that: the engine thread must
  // not run the second send with the first, ahead of the call between them.
  let kept = 0;
  for (let round = 0; round < 50; ++round) {
    order.length = 0;
    await Promise.all([note('a', Net.send(id, 'r', 'a')), note('list', Net.listConnections(), (list) => list.length),
                       note('b', Net.send(id, 'r', 'b'))]);
    if (order.join(',') === 'a=true,list=1,b=true') ++kept;
  }
  info('rounds in order ' + kept);
  const window = [];
  for (let i = 0; i < 200; ++i) window.push(Net.send(id, 'w' + i, 'p'.repeat(64)));
  info('window ' + (await Promise.all(window)).every((v) => v === true));
  await finish;
)");
    // Both failing sends are handled by the second callback in note, so their rejections must not
    // turn up as uncaught rows.
    expectClean(result);
    // The two failures sit between successes and must not disturb them. They also reject their
    // promises instead of throwing, or building the list of calls would break off. "(stack)" means
    // that the error still points to the calling line in child.js although the sends travelled
    // together. o2 is missing on the host because its send went to the unknown connection 99, and
    // the empty topic sent nothing.
    expectRows(result, {
        "info order s1=true,unknown!Failed to send network message (stack),empty!Topic cannot be empty (stack),"
        "s2=true,list=1,s3=true,auth=disabled,s4=true",
        "info rounds in order 50",
        "info window true",
        "info first o1,o3,o4,o5",
        "info window in order true of 200",
    });
}

// Three connections take the three ways out of the pending state: the first is accepted, the
// second denied, and the third left alone until its time runs out. The settings must be in place
// before the host listens, so that the first connection is already challenged. The second
// setAuthConfig call gives just a timeout and must keep enabled as it was. With that timeout of
// 1000 ms the host has about a second to accept the first connection.
TEST(NetworkModule, AuthenticationChallengesTimesOutAcceptsAndDenies) {
    // On its challenge the first connection sends "chat early" and then its login. Messages keep
    // their order, so a login that arrives without the chat before it proves that the chat was
    // dropped and is not merely late. The host is held to the same rule: until it accepts, sending
    // 'chat' fails but 'auth:note' passes, because topics starting with "auth:" are let through.
    // Nonces change from run to run, so the rows say only whether they are 32 hex digits. The
    // child installs its handler before connecting, so that a challenge finds it ready.
    const auto result = runPair(
        R"(
  await check('partial config', async () => {
    await Net.setAuthConfig({ enabled: true, timeoutMs: 5000 });
    return Net.setAuthConfig({ timeoutMs: 1000 });
  });
  const port = await listenOn(Number(args[0]));)" +
            std::string(StartChild) + R"(
  const first = await incoming();
  info('first ' + first.authState + ' required ' + first.authRequired);
  info('first nonce ' + /^[0-9a-f]{32}$/.test(first.authNonce));
  const seen = [];
  const take = async (topic) => {
    for (const m of await Net.consumeMessages(null)) seen.push(m.topic + ' ' + m.payload);
    return seen.find((text) => text.startsWith(topic));
  };
  info('login ' + (await until('the login', () => take('auth:login'))));
  await check('send before accept', () => Net.send(first.id, 'chat', 'x'));
  await check('auth send before accept', () => Net.send(first.id, 'auth:note', 'x'));
  await check('pins before accept', () => Net.setConnectionReplicationPins(first.id, []));
  await check('accept', () => Net.acceptConnection(first.id));
  await check('state', () => Net.getConnectionAuthState(first.id));
  await until('the chat', () => take('chat'));
  info('first saw ' + seen.join(','));

  Board.post(child, 'second', {});
  const second = await incoming(first.id);
  await check('deny', () => Net.denyConnection(second.id, { reason: 7 }));
  await connectionWhere((c) => c.id === second.id && !c.connected);
  await check('denied state', () => Net.getConnectionAuthState(second.id));

  Board.post(child, 'third', {});
  const third = await incoming(second.id);
  const closed = await connectionWhere((c) => c.id === third.id && !c.connected);
  info('third ' + closed.authState);
  await check('accept unknown', () => Net.acceptConnection(999));
  await check('deny unknown', () => Net.denyConnection(999, null));
  await check('state unknown', () => Net.getConnectionAuthState(999));
  await childDone;
)",
        R"(
  const port = Number(args[0]);
  const second = eventOnce('second');
  const third = eventOnce('third');
  await Net.setEventDispatch({ messageEvents: true });
  const names = {};
  const results = {};
  on('networkMessage', (m) => {
    if (m.topic === 'auth:challenge') {
      const { status, nonce } = JSON.parse(m.payload);
      info(names[m.connectionId] + ' got ' + m.topic + ' ' + status + ' nonce ' + /^[0-9a-f]{32}$/.test(nonce));
    } else {
      info(names[m.connectionId] + ' got ' + m.topic + ' ' + m.payload);
    }
    if (m.topic === 'auth:challenge' && names[m.connectionId] === 'first') {
      Net.send(m.connectionId, 'chat', 'early');
      Net.send(m.connectionId, 'auth:login', 'secret');
    }
    if (m.topic === 'auth:result' && m.payload.includes('accepted')) Net.send(m.connectionId, 'chat', 'late');
    if (m.topic === 'auth:result') (results[names[m.connectionId]] || (() => {}))();
  });
  const open = async (name) => {
    const done = new Promise((resolve) => (results[name] = resolve));
    names[await Net.connect('127.0.0.1', port, null)] = name;
    return done;
  };
  await open('first');
  await second;
  await open('second');
  await third;
  await open('third');
)");
    expectClean(result);
    // The reason 7 is not text and is left out of the denial that the peer receives. Denial and
    // timeout differ in the message to the peer, but the host records both as "rejected" and still
    // answers for them after the connection has closed. An unknown id is an error for accept and
    // deny, while asking for its state gives "disabled".
    expectRows(result, {
        "info partial config = {\"enabled\":true,\"timeoutMs\":1000,\"allowUnauthenticatedMessages\":false}",
        "info first pending required true",
        "info first got auth:challenge pending nonce true",
        "info first nonce true",
        "info login auth:login secret",
        "info send before accept ! Error: Failed to send network message",
        "info auth send before accept = true",
        "info first got auth:note x",
        "info pins before accept ! Error: Authenticated incoming connection not found",
        "info accept = true",
        "info state = \"accepted\"",
        "info first got auth:result {\"status\":\"accepted\"}",
        "info first saw auth:login secret,chat late",
        "info second got auth:result {\"status\":\"denied\"}",
        "info deny = true",
        "info denied state = \"rejected\"",
        "info third got auth:result {\"status\":\"timeout\"}",
        "info third rejected",
        "info accept unknown ! Error: Failed to accept connection",
        "info deny unknown ! Error: Failed to deny connection",
        "info state unknown = \"disabled\"",
    });
}

// Everything that needs no peer, on the host board.
TEST(NetworkModule, SettingsAreasAndErrors) {
    // The calls share one board and run in order, so later rows depend on earlier ones: the area
    // stays until it is cleared, client-only stays on, and the auth and dispatch settings carry
    // over. ownsPoint takes local points. With the area at (100, 0), local (99.5, 99.5) is world
    // (199.5, 99.5) and inside, while local (100, 50) is world (200, 50), on the max edge, which
    // is not owned. Inserting or moving an entry can therefore change the rows after it.
    const auto result = TestSupport::runScript({{"index.js", hostScript(R"(
  const area = { min: { x: 200, y: 100 }, max: { x: 100, y: 0 } };
  for (const [label, f] of [
    ['area none', () => Net.getBoardArea()],
    ['area set', () => Net.setBoardArea(area)],
    ['area', () => Net.getBoardArea()],
    ['owns origin', () => Net.ownsPoint({ x: 0, y: 0 })],
    ['owns inside', () => Net.ownsPoint({ x: 99.5, y: 99.5 })],
    ['owns max edge', () => Net.ownsPoint({ x: 100, y: 50 })],
    ['owns left', () => Net.ownsPoint({ x: -1, y: 0 })],
    ['to world', () => Net.localToWorld({ x: 10, y: 20 })],
    ['to local', () => Net.worldToLocal({ x: 110, y: 20 })],
    ['to world nan', () => Net.localToWorld({ x: 'a', y: 3 })],
    ['area clear', () => Net.clearBoardArea()],
    ['area cleared', () => Net.getBoardArea()],
    ['plain nan', () => Net.localToWorld({ x: 'a', y: 3 })],
    ['centre form', async () => { await Net.setBoardArea({ centre: { x: 0, y: 0 }, size: { x: 10, y: 4 } }); return Net.getBoardArea(); }],
    ['client only', async () => { await Net.setClientOnly(1); return Net.isClientOnly(); }],
    ['owns client only', () => Net.ownsPoint({ x: 0, y: 0 })],
    ['listen port 0', () => Net.listen(0, null)],
    ['listen 65536', () => Net.listen(65536, null)],
    ['listen -1', () => Net.listen(-1, null)],
    ['listen 5000 peers', () => Net.listen(Number(args[0]), { maxConnections: 5000 })],
    ['connect empty', () => Net.connect('', 0, null)],
    ['connect port 0', () => Net.connect('127.0.0.1', 0, null)],
    ['disconnect unknown', () => Net.disconnect(7)],
    ['disconnect all', () => Net.disconnectAll()],
    ['connections', () => Net.listConnections()],
    ['auth 0', () => Net.setAuthConfig({ timeoutMs: 0 })],
    ['auth 60001', () => Net.setAuthConfig({ timeoutMs: 60001, enabled: true })],
    ['auth -1', () => Net.setAuthConfig({ timeoutMs: -1 })],
    ['auth null', () => Net.setAuthConfig(null)],
    ['dispatch', () => Net.getEventDispatch()],
    ['dispatch max 0', () => Net.setEventDispatch({ maxMessagesPerTick: 0 })],
    ['dispatch on', () => Net.setEventDispatch({ messageEvents: true, entityLifecycleEvents: 1 })],
    ['messages', () => Net.consumeMessages(null)],
    ['stats all zero', () => Net.getDebugStats().then((s) => [...Object.values(s.network), ...Object.values(s.simulation)].every((v) => v === 0))],
    ['offers', () => Net.consumeOwnershipTransferOffers(null)],
    ['lifecycle events', () => Net.consumeEntityLifecycleEvents(undefined)],
    ['owned unused entry', () => Net.isEntityOwned(3)],
    ['owned outside pool', () => Net.isEntityOwned(10001)],
    ['remote bound', () => Net.isEntityRemoteBound(3)],
    ['offer inactive', () => Net.offerEntityOwnership(3)],
    ['ack inactive', () => Net.ackEntityOwnershipOffer(1, 2, 3)],
  ]) await check(label, f);
  for (const f of [() => Net.setBoardArea(5), () => Net.listen(5), () => Net.setClientOnly(), () => Net.getDebugStats(1),
                   () => Net.consumeEntityLifecycleEvents(), () => Net.ackEntityOwnershipOffer(1, 2)]) {
    try { await f(); info('no throw'); } catch (e) { info('throws ' + describe(e)); }
  }
)")}},
                                               {std::to_string(NetworkTest::freeUdpPort())});
    expectClean(result);
    // The area was given with min and max swapped and comes back sorted. A point with one
    // unreadable coordinate becomes (0, 0) as a whole: its y of 3 is lost too, giving (100, 0) in
    // the world. Centre (0, 0) with size 10 by 4 gives -5 to 5 and -2 to 2; the origin lies inside
    // it, so the refused ownership comes from client-only. Timeouts are held to 1000 through
    // 60000, and -1 keeps the previous value. ENet allows at most 4095 peers per host, so 5000
    // cannot listen.
    expectRows(result, {
        "info area none = null",
        "info area set = true",
        "info area = {\"min\":{\"x\":100,\"y\":0},\"max\":{\"x\":200,\"y\":100}}",
        "info owns origin = true",
        "info owns inside = true",
        "info owns max edge = false",
        "info owns left = false",
        "info to world = {\"x\":110,\"y\":20}",
        "info to local = {\"x\":10,\"y\":20}",
        "info to world nan = {\"x\":100,\"y\":0}",
        "info area clear = true",
        "info area cleared = null",
        "info plain nan = {\"x\":0,\"y\":0}",
        "info centre form = {\"min\":{\"x\":-5,\"y\":-2},\"max\":{\"x\":5,\"y\":2}}",
        "info client only = true",
        "info owns client only = false",
        "info listen port 0 ! Error: Port must be within 1-65535",
        "info listen 65536 ! Error: Port must be within 1-65535",
        "info listen -1 ! Error: Port must be within 1-65535",
        "info listen 5000 peers ! Error: Failed to start ENet listener",
        "info connect empty ! Error: Host cannot be empty",
        "info connect port 0 ! Error: Port must be within 1-65535",
        "info disconnect unknown ! Error: Connection not found",
        "info disconnect all = true",
        "info connections = []",
        "info auth 0 = {\"enabled\":false,\"timeoutMs\":1000,\"allowUnauthenticatedMessages\":false}",
        "info auth 60001 = {\"enabled\":true,\"timeoutMs\":60000,\"allowUnauthenticatedMessages\":false}",
        "info auth -1 = {\"enabled\":true,\"timeoutMs\":60000,\"allowUnauthenticatedMessages\":false}",
        "info auth null = {\"enabled\":true,\"timeoutMs\":60000,\"allowUnauthenticatedMessages\":false}",
        "info dispatch = {\"messageEvents\":false,\"entityLifecycleEvents\":false,\"maxMessagesPerTick\":64,"
        "\"maxEntityLifecycleEventsPerTick\":64}",
        "info dispatch max 0 = {\"messageEvents\":false,\"entityLifecycleEvents\":false,\"maxMessagesPerTick\":1,"
        "\"maxEntityLifecycleEventsPerTick\":64}",
        "info dispatch on = {\"messageEvents\":true,\"entityLifecycleEvents\":true,\"maxMessagesPerTick\":1,"
        "\"maxEntityLifecycleEventsPerTick\":64}",
        "info messages = []",
        "info stats all zero = true",
        "info offers = []",
        "info lifecycle events = []",
        "info owned unused entry = false",
        "info owned outside pool ! Error: Entity id is outside the entity pool (1 to 10000)",
        "info remote bound = false",
        "info offer inactive ! Error: Entity is not active",
        "info ack inactive ! Error: Entity is not active",
        "info throws InternalError: AABB: Expected {min,max}, {centre,size}, or {center,size}",
        "info throws TypeError: Expected at least 2 arguments but received 1 for listen of \"Velmoradin/Network\"",
        "info throws TypeError: Expected at least 1 arguments but received 0 for setClientOnly of \"Velmoradin/Network\"",
        "info no throw",
        "info throws TypeError: Expected at least 3 arguments but received 2 for ackEntityOwnershipOffer of \"Velmoradin/Network\"",
    });
}

// Board A in one process, board B in another: B connects, says hello, A answers.
TEST(NetworkModule, TwoProcessesTalk) {
    // Chosen once here and passed to both programs, since the two processes have no other way to
    // agree on a port.
    const std::string port = std::to_string(NetworkTest::freeUdpPort());
    // A ends when its first connection is no longer connected. A closed connection stays in the
    // list, so the script can read entry 0 after B has gone.
    const std::string listener = hostScript(R"(
  await Net.listen(Number(args[0]), null);
  info('listening');
  await Net.setEventDispatch({ messageEvents: true });
  const hello = await new Promise((resolve) => on('networkMessage', resolve));
  info('A got ' + hello.topic + ' ' + hello.payload);
  await Net.send(hello.connectionId, 'reply', 'hello from A');
  await until('B to leave', async () => !(await Net.listConnections())[0].connected);
)");
    // The reply handler is in place before the connect, so A's answer cannot arrive before anyone
    // listens for it. The send waits until the connection is up. B then disconnects and stays
    // until the close has gone through, because A waits for that close before it ends.
    const std::string connector = hostScript(R"(
  await Net.setEventDispatch({ messageEvents: true });
  const reply = new Promise((resolve) => on('networkMessage', resolve));
  // A may not listen yet: ENet keeps retrying the connect meanwhile.
  const id = await Net.connect('127.0.0.1', Number(args[0]), null);
  await connectionWhere((c) => c.id === id && c.connected);
  await Net.send(id, 'hello', 'hello from B');
  const answer = await reply;
  info('B got ' + answer.topic + ' ' + answer.payload);
  await Net.disconnect(id);
  await until('the close', async () => !(await Net.listConnections())[0].connected);
)");
    // Filled by the thread below and read after the join, so it needs no lock.
    ProcessResult a;
    // runScript returns when its program has ended, and A ends only after B has come and gone. Run
    // one after the other on a single thread, A would wait for a B that had not been started.
    std::thread first([&] { a = TestSupport::runScript({{"index.js", listener}}, {port}); });
    const ProcessResult b = TestSupport::runScript({{"index.js", connector}}, {port});
    // The result of A may be read from here on.
    first.join();
    // Both processes are checked for a clean end before their rows, so a crash or a script error
    // shows up as such and not just as a missing row.
    expectClean(a);
    expectClean(b);
    // The greeting and the reply appear in different processes, which proves that both directions
    // work across the process boundary.
    expectRows(a, {"info listening", "info A got hello hello from B"});
    expectRows(b, {"info B got reply hello from A"});
}

}  // namespace
