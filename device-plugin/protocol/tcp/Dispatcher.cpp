/*
 * Frames outgoing messages, checks incoming ones and keeps the Ping and Pong counts that fences
 * rest on. Sends run from sendFrame to sendFrameBytes, with Pings passing through sendCountedPing
 * under pingLock. Received blocks enter at dispatchMessage, called by the connection, and go back
 * to its handlers after the check. A fence is simply the number of its Ping, compared with the
 * Pongs counted so far.
 */
#include "Dispatcher.h"

#include "MessageHandlers.h"
#include "PingHandler.h"
#include "TcpDeviceConnection.h"

namespace ovrinio
{

Dispatcher::Dispatcher(std::unique_ptr<ovrin::ipc::Connection> c, bool timeouts, ProtocolSettings settings)
    : connection(std::move(c)), useTimeouts(timeouts), protocolSettings(settings)
{
    juce::MemoryBlock hex;
    hex.loadFromHexString("2101FF");
    prefix.assign(static_cast<const std::uint8_t*>(hex.getData()),
                  static_cast<const std::uint8_t*>(hex.getData()) + hex.getSize());
    if (connection != nullptr)
        connection->setExternalDispatcher([this](const juce::MemoryBlock& block) { dispatchMessage(block); });
}

Dispatcher::~Dispatcher()
{
    // The heartbeat sends through us: stop it while we are still whole.
    if (auto* device = dynamic_cast<TcpDeviceConnection*>(connection.get()))
        device->setPingHandler(nullptr);
    if (connection != nullptr)
        connection->removeExternalDispatcher(); // waits for a dispatch in progress
    // Done by hand because connection is the first member declared and would otherwise be
    // destroyed last, after the prefix and the lock.
    connection.reset();
}

int Dispatcher::sendFrame(std::vector<std::uint8_t>& frameBytes, std::int32_t typeId)
{
    // frameBytes must already have room for the prefix and header; a shorter buffer would make
    // this unsigned subtraction wrap.
    const auto payloadSize = frameBytes.size() - prefix.size() - frame::headerWords;
    frame::writeHeader(frameBytes.data(), prefix, typeId, std::uint32_t(payloadSize));
    if (typeId != IdType<Ping>::id())
        return sendFrameBytes(frameBytes);
    // Every Ping is counted, the heartbeat's too: each one gets one Pong, in order.
    const std::lock_guard guard(pingLock);
    return sendCountedPing(frameBytes) ? 0 : -1;
}

bool Dispatcher::sendCountedPing(std::vector<std::uint8_t>& frameBytes)
{
    pingsSent.fetch_add(1, std::memory_order_acq_rel);
    if (sendFrameBytes(frameBytes) == 0)
        return true;
    // pingLock is still held, so no other Ping was counted in between and this restores the
    // previous number.
    pingsSent.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

bool Dispatcher::countPong() noexcept
{
    auto received = pongsReceived.load(std::memory_order_acquire);
    for (;;)
    {
        if (received + pongCredit.load(std::memory_order_acquire) >=
            pingsSent.load(std::memory_order_acquire))
            return false;
        // A failed exchange reloads received, and the loop then repeats the check against
        // pingsSent. With 3 Pings sent and 2 Pongs counted, one more Pong is taken and the next
        // refused.
        if (pongsReceived.compare_exchange_weak(received, received + 1, std::memory_order_acq_rel))
            return true;
    }
}

int Dispatcher::sendFrameBytes(std::vector<std::uint8_t>& frameBytes)
{
    const auto limit = messageLimit.load();
    const auto frameSize = std::int64_t(frameBytes.size());
    // A frame of 1100 bytes under a limit of 1000 returns 100, the excess by which a caller can
    // shrink its data.
    if (limit > 0 && frameSize > limit)
        return int(std::min<std::int64_t>(frameSize - limit, std::numeric_limits<int>::max()));
    if (connection == nullptr)
        return -1;
    return connection->sendDataRaw(frameBytes.data(), int(frameSize)) == frameSize ? 0 : -1;
}

void Dispatcher::dispatchMessage(const juce::MemoryBlock& block)
{
    const auto checked =
        frame::checkFrame({static_cast<const std::uint8_t*>(block.getData()), block.getSize()});
    if (!checked)
    {
        framesDropped.fetch_add(1); // checksum mismatch or too short: dropped
        return;
    }
    if (checked->typeId == IdType<Pong>::id() && !countPong())
        pongsIgnored.fetch_add(1); // no Ping waits for it: it opens no fence
    juce::MemoryInputStream in(block, false);
    // The block starts after the length word, so 8 header bytes still stand before the payload.
    in.setPosition(8);
    connection->dispatchMessage(in, checked->typeId, 0);
}

std::uint64_t Dispatcher::fenceStaleAnswers(bool always)
{
    const bool stale = answersMayBeStale.exchange(false);
    if ((!always && !stale) || connection == nullptr)
        return 0;
    std::vector<std::uint8_t> frameBytes(prefix.size() + frame::headerWords);
    const auto typeId = IdType<Ping>::id();
    frame::writeHeader(frameBytes.data(), prefix, typeId, 0);
    const std::lock_guard guard(pingLock);
    if (!sendCountedPing(frameBytes))
        return 0;
    // Read under pingLock, so it is this Ping's own number: if 4 were sent before, the fence is 5
    // and opens at the fifth counted Pong.
    return pingsSent.load();
}

void Dispatcher::forgetOutstandingPongs()
{
    const std::lock_guard guard(pingLock);
    const auto sent = pingsSent.load();
    const auto received = pongsReceived.load() + pongCredit.load();
    // With 7 sent and 5 received the credit grows by 2, so the next Ping, number 8, needs just one
    // more Pong.
    if (sent > received)
        pongCredit.fetch_add(sent - received);
}

} // namespace ovrinio
