/*
 * Resolves a host name on a detached thread whose captured shared_ptr keeps the lookup alive until
 * `run` has published the outcome.
 */
#include "network/HostLookup.hpp"

#include <enet/enet.h>

#include <system_error>
#include <thread>

#include "core/ThreadName.hpp"
namespace Velmoradin {

std::shared_ptr<HostLookup> HostLookup::start(std::string host) {
    auto lookup = std::make_shared<HostLookup>();
    try {
        std::thread([lookup, host = std::move(host)] {
            Orvek::nameThisThread("host lookup");
            lookup->run(host);
        }).detach();
    } catch (const std::system_error&) {
        // Without a helper nothing else would move the state off Pending, and an owner polling
        // ready() would wait forever.
        lookup->state.store(Failed, std::memory_order_release);
    }
    return lookup;
}

void HostLookup::run(const std::string& host) {
    ENetAddress address{};
    const bool found = enet_address_set_host(&address, host.c_str()) == 0;
    resolved = address.host;
    state.store(found ? Resolved : Failed, std::memory_order_release);
}

}  // namespace Velmoradin
