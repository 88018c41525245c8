/*
 * Sets up simulated processors for the network tests, over loopback or across two network
 * namespaces. Loopback configurations leave both ports at 0, so a test starts the simulator first
 * and reads the ports back from it before it connects or searches. ConnectedDevice follows that
 * order: start, connect, then ask for the caps. NamespacePair builds its link with shell commands,
 * and runIn carries work into one side of it on a thread of its own.
 */
#include "NetworkTestSupport.h"

#include <velumo_io/TextBuffer.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace nettest
{
namespace
{
// Only exit status 0 counts as success, so a missing tool and a refused command look the same to
// the caller. The output is discarded.
bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
} // namespace

velumo::netprocsim::NetprocConfig loopbackProcessor(const std::string& name)
{
    velumo::netprocsim::NetprocConfig config;
    config.name = name;
    config.bindAddress = "127.0.0.1";
    config.tcpPort = 0;
    config.queryPort = 0;
    config.renderRoom = false;
    return config;
}

velumo::netprocsim::NetprocConfig loopbackProcessorAt(const std::string& name, const std::string& address)
{
    auto config = loopbackProcessor(name);
    config.bindAddress = address;
    return config;
}

namespace
{
/** A search on the loopback interface only, its query sent to queryPort. */
ovrin::pnp::DiscoveryOptions loopbackSearch(int queryPort)
{
    ovrin::pnp::DiscoveryOptions options;
    options.queryPort = queryPort;
    options.replyPort = 0;
    options.interfaces.add(juce::IPAddress("127.0.0.1"));
    options.destination = juce::IPAddress("127.0.0.1");
    return options;
}
} // namespace

ovrin::pnp::DiscoveryOptions hubDiscovery(const velumo::netprocsim::LoopbackHub& hub)
{
    return loopbackSearch(hub.getPort());
}

ovrin::pnp::DiscoveryOptions loopbackDiscovery(const velumo::netprocsim::NetprocSimulator& processor)
{
    return loopbackSearch(processor.getQueryPort());
}

// Members are built in declaration order, so the connection exists before the device takes its
// address, and it outlives the device.
ConnectedDevice::ConnectedDevice(velumo::netprocsim::NetprocConfig config, ProcessorTimeouts timeouts)
    : processor(std::move(config)), device(&connection, timeouts)
{
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed step
    // is recorded and the later ones still run.
    EXPECT_TRUE(processor.start());
    EXPECT_TRUE(connection.connectToSocket("127.0.0.1", processor.getTcpPort(), 3000));
    EXPECT_TRUE(device.queryCaps());
}

std::string ConnectedDevice::lastError() const
{
    char buffer[256] = {};
    if (device.getLastErrorMessage(buffer, sizeof buffer) != velumo_io::Result_kOk)
        return {};
    return velumo_io::textFromBuffer(buffer, sizeof buffer);
}

NamespacePair::NamespacePair()
{
    // Leaving here keeps both names empty, which tells the destructor that there is nothing to
    // delete.
    if (::geteuid() != 0 || !run("ip -V"))
        return;
    // Process 123456, for example, gets vlmh23456, vlmp23456 and subnet 10.213.206.
    const auto pid = std::to_string(::getpid() % 100000);
    hostName = "vlmh" + pid;
    peerName = "vlmp" + pid;
    subnet = "10.213." + std::to_string(::getpid() % 250) + ".";
    const auto hostLink = "vh" + pid;
    const auto peerLink = "vp" + pid;
    // The chain stops at the first failure. The names are already set, so the destructor still
    // removes a namespace that was made.
    ready = run("ip netns add " + hostName) && run("ip netns add " + peerName) &&
            run("ip link add " + hostLink + " netns " + hostName + " type veth peer name " + peerLink +
                " netns " + peerName);
    for (const auto& [ns, link, address] :
         {std::tuple{hostName, hostLink, hostAddress()}, std::tuple{peerName, peerLink, peerAddress()}})
    {
        const auto exec = "ip netns exec " + ns + " ";
        ready = ready && run(exec + "ip link set lo up") &&
                run(exec + "ip addr add " + address + "/24 dev " + link) &&
                run(exec + "ip link set " + link + " up") && run(exec + "ip route add default dev " + link);
    }
}

NamespacePair::~NamespacePair()
{
    if (!hostName.empty())
        run("ip netns del " + hostName);
    if (!peerName.empty())
        run("ip netns del " + peerName);
}

std::string NamespacePair::hostAddress() const
{
    return subnet + "1";
}

std::string NamespacePair::peerAddress() const
{
    return subnet + "2";
}

// setns moves only the calling thread, so a temporary thread enters the namespace and the caller
// stays where it was. An exception leaving a thread would end the program, so it is kept and
// thrown again after the join.
void NamespacePair::runIn(const std::string& name, const std::function<void()>& work)
{
    std::exception_ptr failure;
    std::thread thread(
        [&]
        {
            try
            {
                const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
                    throw std::runtime_error("cannot enter network namespace " + name);
                ::close(fd);
                work();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
        });
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}
} // namespace nettest
