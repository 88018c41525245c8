/*
 * Sends one message to the device and turns whatever happens into an Exchange that the callers in
 * the device class examine. A command expects an acknowledgement, a query a filled reply. Both
 * create the handler first, then send, then block until an answer, the deadline or a lost
 * connection.
 */
#pragma once

// The request exchange of the first-generation device: register, send, wait, read the outcome.
// Every exchange is fenced, so neither a late answer nor a duplicate one answers it.
#include "DeviceImpl.h"

namespace ovrinio::v1
{

// Only a command can be cancelled while it waits, and only a command reports by how many bytes it
// was too long.
template <typename M>
Exchange DeviceImpl::command(const M& message, int deadlineMs, const std::function<bool()>& cancelled) const
{
    Exchange result;
    AcknowledgeHandler handler(dispatcher, Fence::always);
    const auto sent = dispatcher.checkAndSendMessage(message);
    if (sent != 0)
    {
        handler.close();
        // A positive result is the excess in bytes, a negative one a lost connection: 120 is kept
        // as 120, while -1 becomes 0 and is logged.
        result.bytesOver = std::max(sent, 0);
        if (sent < 0)
            noteConnectionLost(M::descriptor()->name().c_str());
        return result;
    }
    result.state = waitForAnswer(handler, deadlineMs, cancelled);
    if (result.state == kRefused)
        result.refusal = handler.getErrorMessage();
    if (result.state == kConnectionLost)
        noteConnectionLost(M::descriptor()->name().c_str());
    return result;
}

template <typename R>
Exchange DeviceImpl::query(Request::RequestType type, R& reply, int deadlineMs,
                           std::optional<std::uint32_t> channel) const
{
    Request request;
    request.set_requesttype(type);
    request.set_deviceindex(0);
    if (channel)
        request.set_channel(*channel);
    Exchange result;
    MessageHandler<R> handler(dispatcher, &reply, Fence::always);
    if (dispatcher.checkAndSendMessage(request) != 0)
    {
        handler.close();
        noteConnectionLost(Request::RequestType_Name(type).c_str());
        return result;
    }
    result.state = waitForAnswer(handler, deadlineMs);
    if (result.state == kRefused)
        result.refusal = handler.getErrorMessage();
    if (result.state == kConnectionLost)
        noteConnectionLost(Request::RequestType_Name(type).c_str());
    return result;
}

} // namespace ovrinio::v1
