#pragma once

#include "audio/network/PlugAndPlayEvents.h"
#include "audio/network/VelumoPluginDevice.h"

#include <chrono>
#include <memory>
#include <vector>

namespace ovrin::ipc
{
class TcpConnection;
}

/** Time limits of one processor scan. The defaults are the product's; tests shorten them. */
struct ProcessorScanLimits
{
    /** How long discovery listens for answers. */
    int searchTimeMs = 1000;
    /** Longest wait for one endpoint to accept a connection. */
    int connectTimeoutMs = 1000;
    /** Longest wait for a connected processor to say what it is. */
    int capsTimeoutMs = 1000;
    /** The whole scan, discovery included: whatever has not connected and answered by then is left
        out. */
    int scanTimeMs = 5000;
    /** Most processors connected to at the same time. */
    int maxParallelConnects = 64;
    /** The time limits of the devices made. */
    ProcessorTimeouts deviceTimeouts;
};

/** A processor that accepted a connection and said what it is. */
struct ConnectedProcessor
{
    std::unique_ptr<ovrin::ipc::TcpConnection> connection;
    std::unique_ptr<VelumoPluginDevice> device; // declared last: destroyed before its connection
};

/**
    Connects to the processors of one discovery, several at a time: each answer's endpoints are tried
    in their order with connectTimeoutMs each, and a processor that accepted is asked what it is.
    The attempts take turns by host: every host's first endpoint is tried before any host's second,
    so hosts whose endpoints never accept cannot keep the threads from a processor that answers.
    An endpoint listed by an earlier answer (or twice by one) is tried only once. Nothing is started
    after the deadline and every wait ends by it, so one processor that hangs holds neither the scan
    nor the others. Returns the processors that answered, in the order of the answers.
    Caller's thread (the rescan worker); the attempts run on threads of their own.
*/
std::vector<ConnectedProcessor> connectProcessors(const std::vector<ovrin::pnp::PlugAndPlayDevice>& answers,
                                                  const ProcessorScanLimits& limits,
                                                  std::chrono::steady_clock::time_point deadline);
