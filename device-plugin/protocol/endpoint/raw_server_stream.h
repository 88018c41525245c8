#pragma once

#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <string>

namespace ovi::client::detail
{

/** One server-streaming call made through gRPC's generic API, so that its replies arrive as raw
    bytes and a reply that does not parse can be told apart from the end of the stream (the typed
    reader reports both as "no more messages" and then waits for a status that never comes).

    Blocking: every step waits on the call's own completion queue, on the caller's thread. The
    destructor cancels a call that has not been finished and waits until gRPC has let go of it. */
class raw_server_stream
{
public:
    /** Starts the call to path ("/package.Service/Method") and sends the one request. */
    raw_server_stream(const std::shared_ptr<grpc::ChannelInterface>& channel, grpc::ClientContext& context,
                      const std::string& path, const std::string& request_bytes);
    ~raw_server_stream();

    raw_server_stream(const raw_server_stream&) = delete;
    raw_server_stream& operator=(const raw_server_stream&) = delete;

    /** The next reply's bytes; false once the stream has ended (or failed: finish() tells). */
    bool read(std::string& bytes);

    /** The call's final status. Call at most once. */
    grpc::Status finish();

private:
    /** Cancels the call; finish() then returns CANCELLED unless the status had already arrived. */
    void cancel();
    bool await_step();

    grpc::ClientContext& context_;
    grpc::CompletionQueue queue_;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
    bool open_ = false; // the request went out and replies may still come
    bool finished_ = false;
};

} // namespace ovi::client::detail
