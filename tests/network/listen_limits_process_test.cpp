// listen's limits per source address, through the program: a board in a process of its own
// listens with `maxHandshakesPerAddress: 2` and `maxConnectionsPerAddress: 3`, and raw
// ENet peers on 127.0.0.1 (one address, many ports) connect beyond both. Five handshakes
// begun at once and left unanswered for a while: exactly three are closed with 4006, two
// complete. Then three more peers connect one after the other: the first makes the third
// connection of the address, the other two are closed with 4006; the three that hold a
// connection keep it.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/NetworkScriptSupport.hpp"
#include "network/NetworkTestSupport.hpp"
#include "support/Process.hpp"

namespace {

using namespace std::chrono_literals;
using NetworkTest::RawClient;

const char* ListenerBody = R"(
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 40000);
    try {
      await Net.listen(port, { maxConnectionsPerAddress: 3, maxHandshakesPerAddress: 2 });
      info('listening ' + port);
      break;
    } catch (e) {
      if (!describe(e).includes('Failed to start ENet listener')) throw e;
    }
  }
  await pause(120000);
)";

constexpr std::uint32_t SourceLimitCode = 4006;

// The listening program, read as it prints, until the test ends.
class Listener {
public:
    Listener() {
        runner = std::thread([this] {
            TestSupport::ProcessOptions options;
            options.timeout = 120s;
            options.onOutput = [this](int pid, const std::string& out) {
                if (port == 0) {
                    if (const std::size_t at = out.find("] listening "); at != std::string::npos) {
                        port = static_cast<std::uint16_t>(std::strtoul(out.c_str() + at + 12, nullptr, 10));
                    }
                }
                if (!stopping) return false;
                ::kill(pid, SIGKILL);
                return true;
            };
            result = TestSupport::runScript({{"index.js", NetworkScript::hostScript(ListenerBody)}}, {}, options);
            ended = true;
        });
    }
    ~Listener() {
        stopping = true;
        runner.join();
    }
    std::atomic<std::uint16_t> port{0};
    std::atomic<bool> ended{false};
    TestSupport::ProcessResult result;

private:
    std::atomic<bool> stopping{false};
    std::thread runner;
};

bool until(const std::function<bool()>& done, const std::function<void()>& meanwhile = {}) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (meanwhile) meanwhile();
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Whether the board's answer to the peer's connect waits on its socket, unread.
bool answered(const RawClient& client) {
    pollfd watched{client.host->socket, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

TEST(ListenLimitsProcess, PeersBeyondAnAddressLimitAreClosedWith4006) {
    Listener board;
    ASSERT_TRUE(until([&] { return board.port != 0 || board.ended; })) << board.result.out;
    ASSERT_NE(board.port, 0) << board.result.out;
    std::vector<std::unique_ptr<RawClient>> clients;
    const auto serviceAll = [&] {
        for (auto& client : clients) client->service();
    };
    const auto refused = [&] {
        return std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->disconnected; });
    };
    // A peer that completed its connection says hello and sends a focus, so that it keeps
    // its slot (an idle one would be closed after 5 seconds).
    const auto showPurpose = [](RawClient& client) {
        client.send(NetworkTest::frame(1, {0}));
        client.send(NetworkTest::frame(2, std::vector<std::uint8_t>(16, 0)));
        enet_host_flush(client.host);
    };

    // Five connects sent, none of the board's answers read: five handshakes in progress.
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->connect(board.port));
        enet_host_flush(clients.back()->host);
    }
    ASSERT_TRUE(until([&] { return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return answered(*c); }); }))
        << "the board answered every connect";
    ASSERT_TRUE(until([&] { return refused() >= 3; }, serviceAll)) << "handshakes past the limit are let go";
    ASSERT_TRUE(until(
        [&] { return std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->connected; }) == 2; },
        serviceAll));
    for (auto& client : clients) {
        if (client->connected) showPurpose(*client);
    }
    int closedWithTheCode = 0;
    for (const auto& client : clients) closedWithTheCode += client->disconnected && client->disconnectData == SourceLimitCode;
    EXPECT_EQ(closedWithTheCode, 3);

    // One at a time: the third connection of the address is kept, the next two are not.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        RawClient& client = *clients.back();
        ASSERT_TRUE(client.connect(board.port));
        ASSERT_TRUE(until([&] { return client.connected || client.disconnected; }, serviceAll));
        if (i == 0) {
            showPurpose(client);
        } else {
            ASSERT_TRUE(until([&] { return client.disconnected; }, serviceAll)) << "peer " << i << " is closed";
            EXPECT_EQ(client.disconnectData, SourceLimitCode);
        }
    }
    EXPECT_EQ(refused(), 5);
    EXPECT_EQ(std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->connected; }), 3);
}

}  // namespace
