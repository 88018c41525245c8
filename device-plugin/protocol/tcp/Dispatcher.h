#pragma once

#include "OvrinIOApi.h"
#include "ProtocolSettings.h"

#include "ipc/Connection.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace ovrinio
{

/** The protocol end of one device connection. It owns the connection, frames and sends messages
    (checkAndSendMessage, on the caller's thread), and checks every received frame (on the
    connection's reader thread) before handing it to the connection's handlers.

    Replies carry no request number, so an answer to a request that was given up could satisfy the
    next request of its type. Handlers therefore report abandoned requests here; the next handler
    made then first sends a Ping and waits for its Pong. The device answers in order, so everything
    older than that Pong has arrived (and reached no handler of the new request) by then.
*/
class Dispatcher
{
public:
    /** Takes ownership of a connected connection and becomes its external dispatcher. */
    Dispatcher(std::unique_ptr<ovrin::ipc::Connection> connection, bool useTimeouts,
               ProtocolSettings settings = {});
    virtual ~Dispatcher();

    /** The bytes written ahead of every frame (0x21 0x01 0xFF). */
    virtual const std::uint8_t* messagePrefixData() const { return prefix.data(); }
    std::size_t messagePrefixSize() const noexcept { return prefix.size(); }

    /** Frames and sends a message. Returns 0 when sent whole; -1 when the socket did not take it
        (the connection is then closed); the excess in bytes, without sending, when the frame is
        longer than a positive message limit. Any thread; sends are serialised. */
    template <typename T> int checkAndSendMessage(const T& message)
    {
        const auto payloadSize = message.ByteSizeLong();
        if (payloadSize > std::size_t(std::numeric_limits<std::int32_t>::max() - 64))
            return -1; // cannot be framed
        std::vector<std::uint8_t> frameBytes(prefix.size() + frame::headerWords + payloadSize);
        message.SerializeWithCachedSizesToArray(frameBytes.data() + prefix.size() + frame::headerWords);
        return sendFrame(frameBytes, IdType<T>::id());
    }

    /** Checks a received frame (bytes after the length word) and dispatches it by type id.
        Reader thread, under the connection's lock. */
    void dispatchMessage(const juce::MemoryBlock& block);

    ovrin::ipc::Connection* getConnection() const noexcept { return connection.get(); }
    bool usesTimeouts() const noexcept { return useTimeouts; }
    const ProtocolSettings& settings() const noexcept { return protocolSettings; }

    /** Largest frame that may be sent, whole frame counted; 0 or less: no limit. */
    std::int32_t getMessageLimit() const noexcept { return messageLimit.load(); }
    void setMessageLimit(std::int32_t limit) noexcept { messageLimit.store(limit); }

    /** Called by a handler destroyed before its answer came: a late answer may still arrive. */
    void noteAbandonedRequest() noexcept { answersMayBeStale.store(true); }
    /** When a request was abandoned, waits (Ping/Pong) until its late answers can no longer reach
        the next request. Requester's thread; called by the handlers before they register. */
    void fenceStaleAnswers();

private:
    int sendFrame(std::vector<std::uint8_t>& frameBytes, std::int32_t typeId);

    std::unique_ptr<ovrin::ipc::Connection> connection;
    std::vector<std::uint8_t> prefix;
    const bool useTimeouts;
    std::atomic<std::int32_t> messageLimit{-1};
    std::atomic<bool> answersMayBeStale{false};
    const ProtocolSettings protocolSettings;

    JUCE_DECLARE_NON_COPYABLE(Dispatcher)
};

} // namespace ovrinio
