#include "client.h"

#include "raw_server_stream.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>

namespace ovi::client
{
namespace
{

// gRPC reports a unary reply that does not parse as UNIMPLEMENTED ("No message returned for unary
// request"); a progress message that does not parse gets the same code, so that callers see one
// code for a malformed reply.
constexpr auto malformed_reply_code = static_cast<std::int32_t>(grpc::StatusCode::UNIMPLEMENTED);

} // namespace

grpc_exception::grpc_exception(const std::string& message, std::int32_t code)
    : std::runtime_error(message), code_(code)
{
}

client::client(client_settings settings) : settings_(settings) {}
client::~client() = default;
client::client(client&&) noexcept = default;
client& client::operator=(client&&) noexcept = default;

void client::install_stub(std::unique_ptr<stub_type> stub)
{
    stub_ = std::move(stub);
    channel_.reset();
}

void client::install_channel(std::shared_ptr<grpc::ChannelInterface> channel)
{
    stub_ = endpoint::EndpointDevice::NewStub(channel);
    channel_ = std::move(channel);
}

client::stub_type* client::stub() const
{
    if (!stub_)
        throw std::logic_error("endpoint client: no stub installed");
    return stub_.get();
}

void client::prepare_context(grpc::ClientContext& context, std::chrono::milliseconds timeout) const
{
    std::optional<std::chrono::system_clock::time_point> deadline = latest_deadline_;
    if (timeout.count() > 0)
    {
        const auto own = std::chrono::system_clock::now() + timeout;
        deadline = deadline ? std::min(*deadline, own) : own;
    }
    if (deadline)
        context.set_deadline(*deadline);
    context.set_wait_for_ready(false); // fail fast on a channel in transient failure
}

void client::throw_unless_ok(const grpc::Status& status)
{
    if (!status.ok())
        throw grpc_exception(status.error_message(), static_cast<std::int32_t>(status.error_code()));
}

void client::read_raw_stream(grpc::ClientContext& context, const char* path,
                             const google::protobuf::MessageLite& request,
                             google::protobuf::MessageLite& message,
                             const std::function<void()>& on_message) const
{
    detail::raw_server_stream stream(channel_, context, path, request.SerializeAsString());
    std::string bytes;
    while (stream.read(bytes))
    {
        if (!message.ParseFromString(bytes))
        {
            // The destructor cancels the call, so neither side waits for the rest of the stream.
            throw grpc_exception(std::string("malformed reply in the stream of ") + path + ": not a valid " +
                                     message.GetTypeName(),
                                 malformed_reply_code);
        }
        on_message(); // may throw: the destructor then cancels the call
    }
    throw_unless_ok(stream.finish());
}

} // namespace ovi::client
