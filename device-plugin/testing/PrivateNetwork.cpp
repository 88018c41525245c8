/*
 * Tries once to give the calling thread its own network namespace and keeps the outcome in two
 * statics for later calls.
 */
#include "PrivateNetwork.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ovrinio::testing
{

bool enterPrivateNetwork(std::string& reason)
{
    static bool entered = false;
    static std::string failure;
    if (entered)
        return true;
    // A failure is final too: later callers get the first reason without another attempt.
    if (!failure.empty())
    {
        reason = failure;
        return false;
    }
    if (::geteuid() != 0)
        failure = "not root";
    else if (::unshare(CLONE_NEWNET) != 0)
        failure = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    else if (std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo src 127.0.0.1") != 0)
        failure = "ip could not set up loopback (is iproute2 installed?)";
    else
        entered = true;
    reason = failure;
    return entered;
}

} // namespace ovrinio::testing
