/*
 * Runs one server-streaming call over gRPC's asynchronous generic API as a series of blocking
 * steps. Start, write, read and finish are each queued and then awaited before the next begins, so
 * one operation at most is pending and the returned tag needs no check. A caller reads until
 * read() gives false and then asks finish() for the status; the destructor finishes a call that
 * was left early.
 */
#include "raw_server_stream.h"

#include <grpcpp/grpcpp.h>

#include <vector>

namespace ovi::client::detail
{
namespace
{

grpc::ByteBuffer bufferOf(const std::string& bytes)
{
    grpc::Slice slice(bytes);
    return grpc::ByteBuffer(&slice, 1);
}

// Joins the slices of a reply in order; bytes stays untouched when the dump fails.
bool bytesOf(const grpc::ByteBuffer& buffer, std::string& bytes)
{
    std::vector<grpc::Slice> slices;
    if (!buffer.Dump(&slices).ok())
        return false;
    bytes.clear();
    bytes.reserve(buffer.Length());
    for (const auto& slice : slices)
        bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return true;
}

} // namespace

raw_server_stream::raw_server_stream(const std::shared_ptr<grpc::ChannelInterface>& channel,
                                     grpc::ClientContext& context, const std::string& path,
                                     const std::string& request_bytes)
    : context_(context)
{
    grpc::GenericStub stub(channel);
    call_ = stub.PrepareCall(&context_, path, &queue_);
    call_->StartCall(this);
    // After a failed start open_ stays false: read() returns false at once and finish() supplies
    // the reason.
    if (!await_step())
        return;
    const auto request = bufferOf(request_bytes);
    // Sends the request and closes the sending side in one operation, so no separate WritesDone is
    // needed.
    call_->WriteLast(request, grpc::WriteOptions(), this);
    open_ = await_step();
}

raw_server_stream::~raw_server_stream()
{
    if (!finished_)
    {
        // Cancelling comes first, because finish() would otherwise wait for the server to end the
        // stream.
        cancel();
        finish();
    }
    // gRPC requires a completion queue to be shut down and drained before it is destroyed; Next
    // returns false once it is empty.
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok))
    {
    }
}

bool raw_server_stream::read(std::string& bytes)
{
    if (!open_)
        return false;
    grpc::ByteBuffer reply;
    call_->Read(&reply, this);
    open_ = await_step();
    if (!open_)
        return false;
    // A reply gRPC cannot hand out as bytes is never passed on as an empty message.
    if (!bytesOf(reply, bytes))
    {
        open_ = false;
        cancel();
        return false;
    }
    return true;
}

grpc::Status raw_server_stream::finish()
{
    grpc::Status status;
    finished_ = true;
    call_->Finish(&status, this);
    await_step();
    return status;
}

void raw_server_stream::cancel()
{
    context_.TryCancel();
}

bool raw_server_stream::await_step()
{
    void* tag = nullptr;
    bool ok = false;
    if (!queue_.Next(&tag, &ok))
        return false; // never while the call is alive: the queue is only shut down in the destructor
    return ok;
}

} // namespace ovi::client::detail
