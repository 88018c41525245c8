#include "audio/network/ProcessorScan.h"

#include "ipc/TcpConnection.h"
#include "utils/logging/PeerText.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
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

/**
    Hands out the scan's connection attempts, one endpoint at a time. The host with the fewest
    attempts started goes first (ties: the host that answered first, then its earlier answer), so
    every host's first endpoint is tried before any host's second, and hosts whose endpoints never
    accept take their turns beside the others instead of holding every thread. An answer's endpoints
    are tried in their order, one after the other. Any thread.
*/
class AttemptQueue
{
public:
    struct Attempt
    {
        std::size_t answer = 0;
        ovrin::pnp::Endpoint endpoint;
    };

    explicit AttemptQueue(std::vector<std::vector<ovrin::pnp::Endpoint>> endpointsOfAnswers)
        : endpoints(std::move(endpointsOfAnswers)), states(endpoints.size())
    {
        std::vector<ovrin::pnp::Ipv4Address> hosts;
        for (std::size_t i = 0; i < endpoints.size(); ++i)
        {
            if (endpoints[i].empty())
                continue;
            // Every endpoint of an answer is at the host it came from.
            const auto& address = endpoints[i].front().address;
            const auto known = std::find(hosts.begin(), hosts.end(), address);
            states[i].host = std::size_t(known - hosts.begin());
            if (known == hosts.end())
                hosts.push_back(address);
        }
        attemptsOfHost.assign(hosts.size(), 0);
    }

    /** The next attempt to make; waits while every answer left has an attempt under way. Nothing
        once no attempt is left or the deadline has passed. */
    std::optional<Attempt> next(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock guard(lock);
        for (;;)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::optional<std::size_t> best;
            bool underWay = false;
            for (std::size_t i = 0; i < states.size(); ++i)
            {
                const auto& state = states[i];
                underWay = underWay || state.underWay;
                if (state.done || state.underWay || state.tried >= endpoints[i].size())
                    continue;
                if (!best || attemptsOfHost[state.host] < attemptsOfHost[states[*best].host] ||
                    (attemptsOfHost[state.host] == attemptsOfHost[states[*best].host] &&
                     state.host < states[*best].host))
                    best = i;
            }
            if (best)
            {
                auto& state = states[*best];
                state.underWay = true;
                ++attemptsOfHost[state.host];
                return Attempt{*best, endpoints[*best][state.tried++]};
            }
            if (!underWay)
                return std::nullopt;
            changed.wait_until(guard, deadline);
        }
    }

    /** Ends the attempt under way for answer: connected (no further endpoint of it is tried) or not
        (its next endpoint takes its turn). */
    void finish(std::size_t answer, bool connected)
    {
        {
            const std::lock_guard guard(lock);
            states[answer].underWay = false;
            states[answer].done = states[answer].done || connected;
        }
        changed.notify_all();
    }

    /** Whether answer lists an endpoint no earlier answer listed. */
    bool hasEndpoints(std::size_t answer) const { return !endpoints[answer].empty(); }

    /** Whether any endpoint of answer was tried. After the attempts. */
    bool wasTried(std::size_t answer) const
    {
        const std::lock_guard guard(lock);
        return states[answer].tried > 0;
    }

private:
    struct AnswerState
    {
        std::size_t host = 0;
        std::size_t tried = 0;
        bool underWay = false;
        bool done = false;
    };

    const std::vector<std::vector<ovrin::pnp::Endpoint>> endpoints;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<AnswerState> states;
    std::vector<std::size_t> attemptsOfHost;
};

/** Asks a processor that accepted what it is; an empty result when it did not say, in time. */
ConnectedProcessor askWhatItIs(const ovrin::pnp::PlugAndPlayDevice& answer,
                               std::unique_ptr<ovrin::ipc::TcpConnection> connection,
                               const ProcessorScanLimits& limits,
                               std::chrono::steady_clock::time_point deadline)
{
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
    AttemptQueue attempts(endpointsToTry(answers));
    std::vector<ConnectedProcessor> slots(answers.size());
    std::vector<char> reached(answers.size(), 0); // written by the thread that connected, read after
    auto work = [&]
    {
        while (const auto attempt = attempts.next(deadline))
        {
            const auto& answer = answers[attempt->answer];
            bool connected = false;
            try
            {
                auto connection = std::make_unique<ovrin::ipc::TcpConnection>(connectionThreadPriority);
                const int waitMs = waitWithin(deadline, limits.connectTimeoutMs);
                connected = waitMs > 0 &&
                            connection->connectToSocket(ovrin::pnp::toDottedText(attempt->endpoint.address),
                                                        attempt->endpoint.port, waitMs);
                attempts.finish(attempt->answer, connected);
                if (connected)
                {
                    reached[attempt->answer] = 1;
                    slots[attempt->answer] = askWhatItIs(answer, std::move(connection), limits, deadline);
                }
            }
            catch (const std::exception& e)
            {
                if (!connected)
                    attempts.finish(attempt->answer, false);
                LOG4CPLUS_ERROR(logger(), "Processor '" << quotePeerText(answer.name) << "': " << e.what());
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
    for (std::size_t i = 0; i < answers.size(); ++i)
    {
        if (slots[i].device != nullptr)
            found.push_back(std::move(slots[i]));
        else if (reached[i] != 0)
            continue; // connected, and told why it is left out
        else if (attempts.wasTried(i) || !attempts.hasEndpoints(i))
            LOG4CPLUS_INFO(logger(), "Processor '" << quotePeerText(answers[i].name)
                                                   << "' cannot be reached; left out");
        else
            LOG4CPLUS_WARN(logger(), "Processor '" << quotePeerText(answers[i].name)
                                                   << "' not tried: the device scan ran out of time");
    }
    return found;
}
