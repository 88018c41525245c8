#pragma once

#include "OvrinIOApi.h"
#include "ProtocolSettings.h"

#include "ipc/Connection.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace ovrinio
{

/** The protocol end of one device connection. It owns the connection, frames and sends messages
    (checkAndSendMessage, on the caller's thread), and checks every received frame (on the
    connection's reader thread) before handing it to the connection's handlers.

    Replies carry no request number, so an answer to a request that was given up, or a duplicate
    answer, could satisfy the next request of its type. A request can therefore be fenced: its
    handler sends a Ping right before the request and takes answers only once the Pong of that Ping
    has arrived. The device answers in order, so everything older than that Pong is ignored. The
    fence costs one Ping and one Pong frame and no waiting. Pongs are counted here, on the reader
    thread, before the handlers see the frame; a Pong beyond the Pings sent answers nothing and is
    not counted, so a device that sends Pongs nobody asked for cannot open a later fence early.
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

    /** Called by a handler given up before its answer came: a late answer may still arrive. */
    void noteAbandonedRequest() noexcept { answersMayBeStale.store(true); }
    /** Sends the fence Ping of a request when `always`, or when a request was abandoned since the
        last fence. Returns the fence number to pass to fenceReached, 0 when no fence was sent.
        Requester's thread; called by the handlers after they registered, before the request. */
    std::uint64_t fenceStaleAnswers(bool always = false);
    /** True once the Pong of the fence has arrived (always for fence 0). Any thread. */
    bool fenceReached(std::uint64_t fence) const noexcept
    {
        return fence == 0 || pongsReceived.load(std::memory_order_acquire) + pongCredit.load() >= fence;
    }
    /** A fence whose Pong never came: counts the Pongs still outstanding as arrived, so that one lost
        Pong does not close every later fence. */
    void forgetOutstandingPongs();
    /** Frames dropped for a bad checksum or a short header since the connection began. */
    std::uint64_t droppedFrames() const noexcept { return framesDropped.load(); }
    /** Pongs that came without a Ping waiting for them (not counted for any fence). */
    std::uint64_t unsolicitedPongs() const noexcept { return pongsIgnored.load(); }

private:
    int sendFrame(std::vector<std::uint8_t>& frameBytes, std::int32_t typeId);
    int sendFrameBytes(std::vector<std::uint8_t>& frameBytes);
    /** Sends a Ping frame and counts it; false when it was not sent. Called with pingLock held. */
    bool sendCountedPing(std::vector<std::uint8_t>& frameBytes);
    /** Reader thread: counts a Pong when a Ping is still waiting for one; false when none is. */
    bool countPong() noexcept;

    std::unique_ptr<ovrin::ipc::Connection> connection;
    std::vector<std::uint8_t> prefix;
    const bool useTimeouts;
    std::atomic<std::int32_t> messageLimit{-1};
    std::atomic<bool> answersMayBeStale{false};
    std::mutex pingLock; // orders Ping sends with their count
    // Counted before the Ping goes out, so its Pong never arrives ahead of the count.
    std::atomic<std::uint64_t> pingsSent{0};
    std::atomic<std::uint64_t> pongsReceived{0};
    std::atomic<std::uint64_t> pongCredit{0};
    std::atomic<std::uint64_t> pongsIgnored{0};
    std::atomic<std::uint64_t> framesDropped{0};
    const ProtocolSettings protocolSettings;

    JUCE_DECLARE_NON_COPYABLE(Dispatcher)
};

} // namespace ovrinio
