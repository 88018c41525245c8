/*
 * Builds the plaintext gRPC channel to a device and, where wanted, a stub on it. The stub function
 * goes through the channel function, which takes its target from endpointTarget, so both ways of
 * connecting share one address format and the same size limits.
 */
#include "endpoint_channel.h"

#include <grpcpp/grpcpp.h>

namespace ovrinio::v2
{

std::string endpointTarget(const std::string& host, unsigned port)
{
    return host + ":" + std::to_string(port);
}

std::shared_ptr<grpc::Channel> makeEndpointChannel(const std::string& host, unsigned port,
                                                   const endpoint_channel_limits& limits)
{
    grpc::ChannelArguments arguments;
    // Counted in bytes per message; a larger reply fails its call with RESOURCE_EXHAUSTED.
    arguments.SetMaxReceiveMessageSize(limits.max_receive_bytes);
    arguments.SetMaxSendMessageSize(limits.max_send_bytes);
    return grpc::CreateCustomChannel(endpointTarget(host, port), grpc::InsecureChannelCredentials(),
                                     arguments);
}

std::unique_ptr<ovi::endpoint::EndpointDevice::Stub> makeEndpointStub(const std::string& host, unsigned port,
                                                                      const endpoint_channel_limits& limits)
{
    return ovi::endpoint::EndpointDevice::NewStub(makeEndpointChannel(host, port, limits));
}

} // namespace ovrinio::v2
