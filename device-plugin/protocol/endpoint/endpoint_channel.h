#pragma once

#include "endpoint.grpc.pb.h"

#include <grpcpp/channel.h>

#include <memory>
#include <string>

namespace ovrinio::v2
{

/** Message-size limits of an endpoint channel. The plug-in sends filter data (gRPC's default of
    4 MiB is too small for the largest) but never receives any: its largest real reply is a list of
    stimuli or filter variants of a few hundred bytes, so replies get a limit far below what a
    device could otherwise make the host hold per call. */
struct endpoint_channel_limits
{
    static constexpr int default_max_send_bytes = 64 * 1024 * 1024;
    static constexpr int default_max_receive_bytes = 64 * 1024;
    int max_receive_bytes = default_max_receive_bytes;
    int max_send_bytes = default_max_send_bytes;
};

/** "host:port" as the channel's target: the host text unchanged, the port in decimal. */
std::string endpointTarget(const std::string& host, unsigned port);

/** Makes one plaintext channel to the device with the given message-size limits. Nothing is sent:
    an absent device shows in the first call. */
std::shared_ptr<grpc::Channel> makeEndpointChannel(const std::string& host, unsigned port,
                                                   const endpoint_channel_limits& limits = {});

/** Makes one plaintext channel to the device and the stub on it; the stub then holds the only
    reference to the channel. Nothing is sent: an absent device shows in the first call. */
std::unique_ptr<ovi::endpoint::EndpointDevice::Stub>
makeEndpointStub(const std::string& host, unsigned port, const endpoint_channel_limits& limits = {});

} // namespace ovrinio::v2
