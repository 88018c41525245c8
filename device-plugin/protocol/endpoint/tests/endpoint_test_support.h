#pragma once

#include "client.h"
#include "endpoint_channel.h"

#include <gtest/gtest.h>
#include <string>

namespace endpoint_test
{

/** A client on a fresh channel to host:port. */
inline ovi::client::client connectedClient(const std::string& host, int port,
                                           ovi::client::client_settings settings = {},
                                           const ovrinio::v2::endpoint_channel_limits& limits = {})
{
    ovi::client::client c(settings);
    c.install_channel(ovrinio::v2::makeEndpointChannel(host, static_cast<unsigned>(port), limits));
    return c;
}

/** The exception that call throws; a test failure (and an empty one) when it throws none. */
template <class Call> ovi::client::grpc_exception callFailure(Call&& call)
{
    try
    {
        call();
    }
    catch (const ovi::client::grpc_exception& error)
    {
        EXPECT_NE(error.code(), 0) << "a failure never carries the code of OK";
        return error;
    }
    ADD_FAILURE() << "the call did not throw grpc_exception";
    return ovi::client::grpc_exception("", 0);
}

/** The status code of the grpc_exception that call throws; 0 when it throws none. */
template <class Call> int failureCode(Call&& call)
{
    return callFailure(std::forward<Call>(call)).code();
}

} // namespace endpoint_test
