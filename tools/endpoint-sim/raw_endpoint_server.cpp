/*
 * Answers gRPC calls with prepared bytes, bypassing generated message types. For each call
 * CreateReactor looks up the reply by method name and hands a copy to a new Reactor, which reads
 * one request, records it, writes the messages one at a time and finishes with the status. Calls
 * run on gRPC's threads, so the replies and recorded requests they share with the test's thread
 * are guarded by one mutex. The server runs from construction to destruction.
 */
#include "raw_endpoint_server.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <map>
#include <mutex>
#include <stdexcept>

namespace velumo::endpoint_sim
{
namespace
{

// 64 MiB, well above gRPC's default receive limit of 4 MiB, so that oversized messages get through
// on this side.
constexpr int maxMessageBytes = 64 * 1024 * 1024;
const std::string servicePrefix = "/ovi.endpoint.EndpointDevice/";

// A buffer may consist of several slices, which are joined in order; if Dump fails the result is
// empty.
std::string bytesOf(const grpc::ByteBuffer& buffer)
{
    std::vector<grpc::Slice> slices;
    std::string bytes;
    if (buffer.Dump(&slices).ok())
        for (const auto& slice : slices)
            bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return bytes;
}

} // namespace

class RawEndpointServer::Impl final : public grpc::CallbackGenericService
{
public:
    // Guards replies and received; server and port are set in the constructor and need no lock.
    mutable std::mutex mutex;
    std::map<std::string, RawReply> replies;
    std::vector<std::string> received;
    std::unique_ptr<grpc::Server> server;
    int port = 0;

    /** Reads the one request, then writes the configured messages and finishes. */
    class Reactor final : public grpc::ServerGenericBidiReactor
    {
    public:
        Reactor(Impl& owner, RawReply reply) : owner_(owner), reply_(std::move(reply))
        {
            StartRead(&request_);
        }

        void OnReadDone(bool ok) override
        {
            if (ok)
            {
                std::lock_guard lock(owner_.mutex);
                owner_.received.push_back(bytesOf(request_));
            }
            // Also runs when the caller closed without a request (ok is false): nothing is
            // recorded, but the reply still goes out.
            writeNext();
        }

        void OnWriteDone(bool ok) override
        {
            if (!ok)
            {
                Finish(grpc::Status(grpc::StatusCode::CANCELLED, "caller gave up"));
                return;
            }
            writeNext();
        }

        // gRPC's last call on the reactor, which owns itself since CreateReactor allocated it.
        void OnDone() override { delete this; }

    private:
        // Each finished write calls this again. With two messages next_ goes 0, 1, 2 and the third
        // call finishes; with none the status goes out at once.
        void writeNext()
        {
            if (next_ == reply_.messages.size())
            {
                Finish(grpc::Status(reply_.code, reply_.text));
                return;
            }
            const auto& bytes = reply_.messages[next_++];
            grpc::Slice slice(bytes);
            response_ = grpc::ByteBuffer(&slice, 1);
            StartWrite(&response_);
        }

        Impl& owner_;
        RawReply reply_;
        grpc::ByteBuffer request_;
        // A member because the buffer must live until OnWriteDone.
        grpc::ByteBuffer response_;
        std::size_t next_ = 0;
    };

    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override
    {
        RawReply reply{{}, grpc::StatusCode::UNIMPLEMENTED, "no raw reply for " + context->method()};
        {
            std::lock_guard lock(mutex);
            const auto& method = context->method();
            // rfind from position 0 tests only for a prefix.
            if (method.rfind(servicePrefix, 0) == 0)
                if (const auto found = replies.find(method.substr(servicePrefix.size()));
                    found != replies.end())
                    reply = found->second;
        }
        return new Reactor(*this, std::move(reply));
    }
};

RawEndpointServer::RawEndpointServer() : impl_(std::make_unique<Impl>())
{
    grpc::ServerBuilder builder;
    // Port 0 asks the system for a free port, which BuildAndStart stores in impl_->port.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &impl_->port);
    builder.SetMaxReceiveMessageSize(maxMessageBytes);
    builder.SetMaxSendMessageSize(maxMessageBytes);
    builder.RegisterCallbackGenericService(impl_.get());
    impl_->server = builder.BuildAndStart();
    if (!impl_->server || impl_->port == 0)
        throw std::runtime_error("raw endpoint server cannot listen on 127.0.0.1");
}

RawEndpointServer::~RawEndpointServer()
{
    // Calls still open after 100 ms are cancelled; Wait then returns before impl_, the service in
    // use, is destroyed.
    impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
    impl_->server->Wait();
}

void RawEndpointServer::setReply(const std::string& method, RawReply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->replies[method] = std::move(reply);
}

int RawEndpointServer::port() const
{
    return impl_->port;
}

std::string RawEndpointServer::address() const
{
    return "127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<std::string> RawEndpointServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

} // namespace velumo::endpoint_sim
