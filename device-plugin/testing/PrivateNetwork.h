#pragma once

#include <string>

namespace ovrinio::testing
{

/** Moves the calling thread, and every thread it starts later, into a network namespace of its
    own: only loopback, up, with the multicast range routed over it. Nothing sent there leaves the
    machine. Needs root; false with the reason otherwise. Repeated calls stay in the first one. */
bool enterPrivateNetwork(std::string& reason);

} // namespace ovrinio::testing

/** Skips the current test unless it runs in a private network namespace. */
#define OVRINIO_REQUIRE_PRIVATE_NETWORK()                                                                    \
    do                                                                                                       \
    {                                                                                                        \
        std::string reason_;                                                                                 \
        if (!::ovrinio::testing::enterPrivateNetwork(reason_))                                               \
            GTEST_SKIP() << "needs a private network namespace (run as root with iproute2): " << reason_;    \
    } while (false)
