#include "audio/network/ProcessorScan.h"

#include "ipc/TcpConnection.h"
#include "utils/logging/PeerText.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace
{
constexpr int connectionThreadPriority = 5;

log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

/** Milliseconds left until deadline, at most limitMs; 0 once it has passed. */
int waitWithin(std::chrono::steady_clock::time_point deadline, int limitMs)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return int(std::clamp<std::int64_t>(left, 0, std::max(0, limitMs)));
}

/** Each answer's endpoints without those listed before, by it or by an earlier answer. */
std::vector<std::vector<ovrin::pnp::Endpoint>>
endpointsToTry(const std::vector<ovrin::pnp::PlugAndPlayDevice>& answers)
{
    std::set<std::pair<ovrin::pnp::Ipv4Address, std::int32_t>> seen;
    std::vector<std::vector<ovrin::pnp::Endpoint>> result;
    for (const auto& answer : answers)
    {
        auto& endpoints = result.emplace_back();
        for (const auto& endpoint : answer.endpoints)
            if (seen.insert({endpoint.address, endpoint.port}).second)
                endpoints.push_back(endpoint);
    }
    return result;
}

/** Connects to one processor and asks what it is; an empty result when it did not, in time. */
ConnectedProcessor connectOne(const ovrin::pnp::PlugAndPlayDevice& answer,
                              const std::vector<ovrin::pnp::Endpoint>& endpoints,
                              const ProcessorScanLimits& limits,
                              std::chrono::steady_clock::time_point deadline)
{
    auto connection = std::make_unique<ovrin::ipc::TcpConnection>(connectionThreadPriority);
    bool connected = false;
    for (const auto& endpoint : endpoints)
    {
        const int waitMs = waitWithin(deadline, limits.connectTimeoutMs);
        if (waitMs <= 0)
            break;
        if (connection->connectToSocket(ovrin::pnp::toDottedText(endpoint.address), endpoint.port, waitMs))
        {
            connected = true;
            break;
        }
    }
    if (!connected)
    {
        LOG4CPLUS_INFO(logger(),
                       "Processor '" << quotePeerText(answer.name) << "' cannot be reached; left out");
        return {};
    }
    auto device = std::make_unique<VelumoPluginDevice>(connection.get(), limits.deviceTimeouts);
    const int capsWaitMs = waitWithin(deadline, limits.capsTimeoutMs);
    if (capsWaitMs <= 0 || !device->queryCaps(capsWaitMs))
    {
        LOG4CPLUS_WARN(logger(), "Processor '" << quotePeerText(answer.name)
                                               << "' did not say what it is within " << capsWaitMs
                                               << " ms; left out");
        return {};
    }
    return {std::move(connection), std::move(device)};
}
} // namespace

std::vector<ConnectedProcessor> connectProcessors(const std::vector<ovrin::pnp::PlugAndPlayDevice>& answers,
                                                  const ProcessorScanLimits& limits,
                                                  std::chrono::steady_clock::time_point deadline)
{
    const auto endpoints = endpointsToTry(answers);
    std::vector<ConnectedProcessor> slots(answers.size());
    std::atomic<std::size_t> next{0};
    auto work = [&]
    {
        for (auto i = next++; i < answers.size(); i = next++)
        {
            if (waitWithin(deadline, 1) <= 0)
            {
                LOG4CPLUS_WARN(logger(), "Processor '" << quotePeerText(answers[i].name)
                                                       << "' not tried: the device scan ran out of time");
                continue;
            }
            try
            {
                slots[i] = connectOne(answers[i], endpoints[i], limits, deadline);
            }
            catch (const std::exception& e)
            {
                LOG4CPLUS_ERROR(logger(),
                                "Processor '" << quotePeerText(answers[i].name) << "': " << e.what());
            }
        }
    };

    const auto threadCount =
        std::min<std::size_t>(answers.size(), std::size_t(std::max(1, limits.maxParallelConnects)));
    std::vector<std::thread> workers;
    try
    {
        for (std::size_t t = 0; t < threadCount; ++t)
            workers.emplace_back(work);
    }
    catch (const std::system_error& e)
    {
        LOG4CPLUS_WARN(logger(),
                       "Device scan: " << workers.size() << " connecting threads only (" << e.what() << ")");
    }
    if (workers.empty())
        work();
    for (auto& worker : workers)
        worker.join();

    std::vector<ConnectedProcessor> found;
    for (auto& slot : slots)
        if (slot.device != nullptr)
            found.push_back(std::move(slot));
    return found;
}
