#include "client.h"

#include <grpcpp/grpcpp.h>

namespace ovi::client
{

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
}

client::stub_type* client::stub() const
{
    if (!stub_)
        throw std::logic_error("endpoint client: no stub installed");
    return stub_.get();
}

void client::prepare_context(grpc::ClientContext& context, std::chrono::milliseconds timeout)
{
    if (timeout.count() > 0)
        context.set_deadline(std::chrono::system_clock::now() + timeout);
    context.set_wait_for_ready(false); // fail fast on a channel in transient failure
}

void client::throw_unless_ok(const grpc::Status& status)
{
    if (!status.ok())
        throw grpc_exception(status.error_message(), static_cast<std::int32_t>(status.error_code()));
}

} // namespace ovi::client
