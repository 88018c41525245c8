#pragma once

#include <grpcpp/support/status_code_enum.h>
#include <memory>
#include <string>
#include <vector>

namespace velumo::endpoint_sim
{

/** What the raw server answers on one method: the reply messages as raw bytes, then a status. */
struct RawReply
{
    std::vector<std::string> messages;
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string text;
};

/** A server that answers calls of any path with bytes of the test's choosing (gRPC's generic
    service), for malformed and oversized replies that the real device service cannot send.
    Paths without a reply answer UNIMPLEMENTED. Listens on 127.0.0.1 on a port the system chooses. */
class RawEndpointServer
{
public:
    RawEndpointServer();
    ~RawEndpointServer();

    /** method: the call name, such as "GetDeviceInfo", of the service ovi.endpoint.EndpointDevice. */
    void setReply(const std::string& method, RawReply reply);

    int port() const;
    std::string address() const;

    /** The request bytes of the calls received so far, in order. */
    std::vector<std::string> requests() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velumo::endpoint_sim
